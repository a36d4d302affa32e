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
    void* token = nullptr;
    Color* p = source_ ? source_->allocate(n, &token) : nullptr;
    const bool fromSource = p != nullptr;
    if (!p) p = Allocate(cap);
    if (keep && size_ > 0) std::memcpy(p, data_, size_ * sizeof(Color));
    release();
    data_ = p;
    capacity_ = cap;
    fromSource_ = fromSource;
    token_ = token;
}

void PixelBuffer::assign(size_t n, Color c) {
    clean_ = false;
    const size_t size = n;
    if (n > capacity_) {
        // A fresh store rather than a grown one: the old values are not
        // wanted, and a new mapping is filled on huge pages from the start.
        release();
        size_ = 0;
        reserveExactly(n, false);
    }
    std::fill(data_, data_ + n, c);
    size_ = size;
    uniform_ = false;
}

void PixelBuffer::resize(size_t n, Color c) {
    if (uniform_ && c == value_) {
        if (n > capacity_) filled_ = false;
        size_ = n;
        return;
    }
    materialize();
    clean_ = false;
    if (n > capacity_) reserveExactly(std::max(n, capacity_ * 2), true);
    if (n > size_) std::fill(data_ + size_, data_ + n, c);
    size_ = n;
}

void PixelBuffer::makeUniform(size_t n, Color c) {
    // Memory that still holds this colour throughout need not be filled again.
    const bool same = (uniform_ ? filled_ : clean_) && value_ == c && n <= size_;
    if (!keepStore_ || n > capacity_) {
        release();
        filled_ = false;
    } else {
        filled_ = same;
    }
    size_ = n;
    value_ = c;
    uniform_ = true;
}

void PixelBuffer::fillStore() {
    const size_t n = size_;
    if (n > capacity_) {
        release();
        reserveExactly(n, false);
        filled_ = false;
    }
    if (!filled_) std::fill(data_, data_ + n, value_);
    uniform_ = false;
    filled_ = false;
    clean_ = true;
}

void PixelBuffer::adopt(std::vector<Color>&& v) {
    release();
    clean_ = false;
    adopted_ = std::move(v);
    data_ = adopted_.data();
    size_ = capacity_ = adopted_.size();
    uniform_ = false;
}

void PixelBuffer::setSource(const StoreSource* source, bool keepStore) {
    source_ = source;
    keepStore_ = keepStore;
}

void PixelBuffer::assignFrom(const Color* p, size_t n) {
    clean_ = false;
    if (n > capacity_) {
        release();
        reserveExactly(n, false);
    }
    if (n > 0) std::memcpy(data_, p, n * sizeof(Color));
    size_ = n;
    uniform_ = false;
}

void PixelBuffer::copyFrom(const PixelBuffer& o) {
    if (o.uniform_)
        makeUniform(o.size_, o.value_);
    else
        assignFrom(o.data_, o.size_);
}

void PixelBuffer::swap(PixelBuffer& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
    std::swap(uniform_, o.uniform_);
    std::swap(filled_, o.filled_);
    std::swap(clean_, o.clean_);
    std::swap(value_, o.value_);
    std::swap(keepStore_, o.keepStore_);
    std::swap(source_, o.source_);
    std::swap(fromSource_, o.fromSource_);
    std::swap(token_, o.token_);
    adopted_.swap(o.adopted_);
}

void PixelBuffer::release() noexcept {
    if (fromSource_)
        source_->release(data_, capacity_, token_);
    else if (!adopted_.empty() && data_ == adopted_.data())
        std::vector<Color>().swap(adopted_);
    else
        Free(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    clean_ = false;
    fromSource_ = false;
    token_ = nullptr;
}

bool operator==(const PixelBuffer& a, const PixelBuffer& b) {
    if (a.size_ != b.size_) return false;
    if (a.size_ == 0) return true;
    if (a.uniform_ && b.uniform_) return a.value_ == b.value_;
    if (a.uniform_ || b.uniform_) {
        const PixelBuffer& u = a.uniform_ ? a : b;
        const PixelBuffer& m = a.uniform_ ? b : a;
        return std::all_of(m.data_, m.data_ + m.size_, [&](Color c) { return c == u.value_; });
    }
    return std::memcmp(a.data_, b.data_, a.size_ * sizeof(Color)) == 0;
}

// ------------------------------------------------------------------ bitmap

void Bitmap::resize(int w, int h, Color fillColor) {
    width = std::max(w, 0);
    height = std::max(h, 0);
    px.makeUniform(static_cast<size_t>(width) * height, fillColor);
}

void Bitmap::fill(Color c) { px.makeUniform(px.size(), c); }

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

// Combines the one colour c into the w x h block at d.
void CombineColour(Color* d, size_t stride, Color c, int w, int h, RasterOp op) {
    for (int row = 0; row < h; ++row, d += stride) {
        if (op == kSrcAnd)
            for (int i = 0; i < w; ++i) d[i] &= c;
        else if (op == kSrcPaint)
            for (int i = 0; i < w; ++i) d[i] |= c;
        else
            std::fill(d, d + w, c);
    }
}

// A block from a uniform source: a fill. A uniform destination stays so
// while the result is its own colour, or the block covers all of it.
void FillBlock(Bitmap& dest, int x, int y, int w, int h, Color c, RasterOp op) {
    if (dest.px.uniform()) {
        const Color v = dest.px.uniformValue();
        const Color r = op == kSrcAnd ? (v & c) : op == kSrcPaint ? (v | c) : c;
        if (r == v) return;
        if (x == 0 && y == 0 && w == dest.width && h == dest.height) {
            dest.px.makeUniform(dest.px.size(), r);
            return;
        }
    }
    const size_t stride = static_cast<size_t>(dest.width);
    CombineColour(dest.px.data() + static_cast<size_t>(y) * stride + x, stride, c, w, h, op);
}

}  // namespace

namespace {
// Trims the block on each side until both its source and its destination
// corners lie inside their bitmaps; false when nothing is left.
bool Trim(const Bitmap& dest, int& x, int& y, int& w, int& h, const Bitmap& src, int& sx, int& sy) {
    auto trimLow = [](int& d, int& s, int& len) {
        int cut = std::max({0, -d, -s});
        d += cut;
        s += cut;
        len -= cut;
    };
    trimLow(x, sx, w);
    trimLow(y, sy, h);
    w = std::min({w, dest.width - x, src.width - sx});
    h = std::min({h, dest.height - y, src.height - sy});
    return w > 0 && h > 0;
}
}  // namespace

Rect ClipBlock(const Bitmap& dest, int x, int y, int w, int h, const Bitmap& src, int sx, int sy) {
    if (!Trim(dest, x, y, w, h, src, sx, sy)) return {};
    return {x, y, w, h};
}

Rect Blt(Bitmap& dest, int x, int y, int w, int h, const Bitmap& src, int sx, int sy, RasterOp op) {
    if (!Trim(dest, x, y, w, h, src, sx, sy)) return {};
    if (op != kSrcAnd && op != kSrcPaint && op != kSrcCopy) return {};  // the program uses no other operation
    if (src.px.uniform()) {
        FillBlock(dest, x, y, w, h, src.px.uniformValue(), op);
        return {x, y, w, h};
    }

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

namespace {
long Area(const Rect& r) { return static_cast<long>(r.w) * r.h; }

Rect Bounds(const Rect& a, const Rect& b) {
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}
}  // namespace

void Merge(std::vector<Rect>& rects) {
    // Two rectangles can only be worth joining when they overlap or touch
    // in both directions. Sorted by their top edge, each one is compared
    // with the kept ones whose top lies at most the tallest kept height
    // above it; a join keeps the top edge, so the kept list stays sorted.
    std::sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) { return a.y < b.y; });
    size_t kept = 0;
    int tallest = 0;
    for (size_t k = 0; k < rects.size(); ++k) {
        const Rect r = rects[k];
        bool joined = false;
        for (size_t i = kept; i-- > 0 && rects[i].y + tallest >= r.y;) {
            const Rect u = Bounds(rects[i], r);
            if (Area(u) <= Area(rects[i]) + Area(r)) {
                rects[i] = u;
                tallest = std::max(tallest, u.h);
                joined = true;
                break;
            }
        }
        if (!joined) {
            rects[kept++] = r;
            tallest = std::max(tallest, r.h);
        }
    }
    rects.resize(kept);
}

void ClipAll(std::vector<Rect>& rects, int w, int h) {
    for (Rect& r : rects) {
        const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
        const int x1 = std::min(r.x + r.w, w), y1 = std::min(r.y + r.h, h);
        r = {x0, y0, x1 - x0, y1 - y0};
    }
    std::erase_if(rects, [](const Rect& r) { return r.empty(); });
}

}  // namespace plat::raster
