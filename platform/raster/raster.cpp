#include "platform/raster/raster.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace plat::raster {

// ------------------------------------------------------------ pixel buffer

namespace {

constexpr std::align_val_t kLineAlign{64};

#ifdef __linux__
// Stores of at least a huge page get a mapping of their own that starts on a
// huge-page boundary; a full-screen bitmap is several huge pages. Smaller
// stores, and all stores elsewhere, come from the heap, aligned to a cache line.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kSmallPage = 4096;

bool OwnMapping(size_t bytes) { return bytes >= kHugePage; }

size_t RoundUp(size_t v, size_t to) { return (v + to - 1) / to * to; }

Color* MapHugePages(size_t bytes) {
    // Map a huge page more than needed and cut off both ends, so that every
    // 2 MiB of the store can be one page.
    const size_t span = bytes + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = RoundUp(start, kHugePage);
    if (aligned > start) munmap(raw, aligned - start);
    if (const uintptr_t tail = start + span - (aligned + bytes); tail > 0)
        munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    // Advice only: where the kernel gives no huge pages, small ones serve.
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<Color*>(aligned);
}
#endif

// Room for n colours; the capacity actually given comes back in n.
Color* Allocate(size_t& n) {
    if (n > SIZE_MAX / sizeof(Color) / 2) throw std::bad_alloc();
    const size_t bytes = std::max(n, size_t{1}) * sizeof(Color);
#ifdef __linux__
    if (OwnMapping(bytes)) {
        // Whole small pages only: a store's last, partial 2 MiB stays in
        // small pages rather than costing a whole huge page of memory.
        const size_t mapped = RoundUp(bytes, kSmallPage);
        n = mapped / sizeof(Color);
        return MapHugePages(mapped);
    }
#endif
    n = bytes / sizeof(Color);
    return static_cast<Color*>(::operator new(bytes, kLineAlign));
}

void Free(Color* p, size_t capacity) noexcept {
    if (!p) return;
#ifdef __linux__
    if (OwnMapping(capacity * sizeof(Color))) {
        munmap(p, capacity * sizeof(Color));
        return;
    }
#else
    (void)capacity;
#endif
    ::operator delete(p, kLineAlign);
}

}  // namespace

void PixelBuffer::reserveExactly(size_t n, bool keep) {
    if (n <= capacity_) return;
    size_t cap = n;
    Color* p = Allocate(cap);
    if (keep && size_ > 0) std::memcpy(p, data_, size_ * sizeof(Color));
    Free(data_, capacity_);
    data_ = p;
    capacity_ = cap;
}

void PixelBuffer::assign(size_t n, Color c) {
    if (n > capacity_) {
        // A fresh store rather than a grown one: the old values are not
        // wanted, and a new mapping is filled on huge pages from the start.
        PixelBuffer().swap(*this);
        reserveExactly(n, false);
    }
    std::fill(data_, data_ + n, c);
    size_ = n;
}

void PixelBuffer::resize(size_t n, Color c) {
    if (n > capacity_) reserveExactly(std::max(n, capacity_ * 2), true);
    if (n > size_) std::fill(data_ + size_, data_ + n, c);
    size_ = n;
}

void PixelBuffer::assignFrom(const Color* p, size_t n) {
    if (n > capacity_) {
        PixelBuffer().swap(*this);
        reserveExactly(n, false);
    }
    if (n > 0) std::memcpy(data_, p, n * sizeof(Color));
    size_ = n;
}

void PixelBuffer::swap(PixelBuffer& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
}

void PixelBuffer::release() noexcept {
    Free(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

bool operator==(const PixelBuffer& a, const PixelBuffer& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_ * sizeof(Color)) == 0);
}

// ------------------------------------------------------------------ bitmap

void Bitmap::resize(int w, int h, Color fillColor) {
    width = std::max(w, 0);
    height = std::max(h, 0);
    px.assign(static_cast<size_t>(width) * height, fillColor);
}

void Bitmap::fill(Color c) { std::fill(px.begin(), px.end(), c); }

// ---------------------------------------------------------- block transfer

namespace {

struct AndOp {
    static void apply(Color& d, Color s) { d &= s; }
};
struct OrOp {
    static void apply(Color& d, Color s) { d |= s; }
};
struct CopyOp {
    static void apply(Color& d, Color s) { d = s; }
};

// Combines h rows of w colours of two different bitmaps. kWidth, when not 0,
// is w known at compile time: a flake's 16-pixel row becomes a few vector
// loads and stores, with no call and no loop over its pixels.
template <class Op, int kWidth>
void CombineRows(Color* __restrict d, size_t dStride, const Color* __restrict s, size_t sStride, int w, int h) {
    for (int row = 0; row < h; ++row, d += dStride, s += sStride) {
        if constexpr (kWidth != 0) {
            for (int i = 0; i < kWidth; ++i) Op::apply(d[i], s[i]);
        } else if constexpr (std::is_same_v<Op, CopyOp>) {
            std::memcpy(d, s, static_cast<size_t>(w) * sizeof(Color));
        } else {
            for (int i = 0; i < w; ++i) Op::apply(d[i], s[i]);
        }
    }
}

template <class Op>
void Combine(Color* d, size_t dStride, const Color* s, size_t sStride, int w, int h) {
    if (w == 16)
        CombineRows<Op, 16>(d, dStride, s, sStride, w, h);
    else
        CombineRows<Op, 0>(d, dStride, s, sStride, w, h);
}

// A block within one bitmap: source and destination rows may overlap. Rows
// go from the top, and each row is combined from its left end (a copied row
// as a whole), as the raster has always done it.
void CombineWithin(Color* d, size_t stride, const Color* s, int w, int h, RasterOp op) {
    for (int row = 0; row < h; ++row, d += stride, s += stride) {
        if (op == kSrcAnd)
            for (int i = 0; i < w; ++i) d[i] &= s[i];
        else if (op == kSrcPaint)
            for (int i = 0; i < w; ++i) d[i] |= s[i];
        else
            std::memmove(d, s, static_cast<size_t>(w) * sizeof(Color));
    }
}

}  // namespace

Rect Blt(Bitmap& dest, int x, int y, int w, int h, const Bitmap& src, int sx, int sy, RasterOp op) {
    // Trim the block on each side until both its source and its destination
    // corners lie inside their bitmaps.
    auto trimLow = [&](int& d, int& s, int& len) {
        int cut = std::max({0, -d, -s});
        d += cut;
        s += cut;
        len -= cut;
    };
    trimLow(x, sx, w);
    trimLow(y, sy, h);
    w = std::min({w, dest.width - x, src.width - sx});
    h = std::min({h, dest.height - y, src.height - sy});
    if (w <= 0 || h <= 0) return {};
    if (op != kSrcAnd && op != kSrcPaint && op != kSrcCopy) return {};  // the program uses no other operation

    const size_t dStride = static_cast<size_t>(dest.width);
    const size_t sStride = static_cast<size_t>(src.width);
    Color* d = dest.px.data() + static_cast<size_t>(y) * dStride + x;
    const Color* s = src.px.data() + static_cast<size_t>(sy) * sStride + sx;
    if (&dest == &src)
        CombineWithin(d, dStride, s, w, h, op);
    else if (op == kSrcAnd)
        Combine<AndOp>(d, dStride, s, sStride, w, h);
    else if (op == kSrcPaint)
        Combine<OrOp>(d, dStride, s, sStride, w, h);
    else
        Combine<CopyOp>(d, dStride, s, sStride, w, h);
    return {x, y, w, h};
}

// ----------------------------------------------------------- dirty region

void DirtyRegion::add(const Rect& r) {
    if (all_ || r.empty()) return;
    if (!rects_.empty() && rects_.back() == r) return;  // mask and colour pass hit the same square
    if (rects_.size() >= kMaxRects) {
        addAll();
        return;
    }
    rects_.push_back(r);
}

}  // namespace plat::raster
