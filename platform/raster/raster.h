// The software raster behind every surface: plain 32-bit bitmaps in the
// screen's byte order (blue, green, red, unused: 0x00RRGGBB words, see
// platform/common/color.h), a clipped block transfer with the three raster
// operations, and a record of the rectangles drawn since the last present.
// A bitmap of one colour keeps no pixels (it is "uniform") until something
// of another colour is drawn into it.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace plat::raster {

// Memory for the pixels of a bitmap from somewhere other than the heap: the
// visible surface's pixels live where the screen reads them (a shared-memory
// segment of the X server, a DIB section).
struct StoreSource {
    // Room for n colours, or null to take ordinary memory; token names the
    // allocation to release.
    Color* (*allocate)(size_t n, void** token);
    void (*release)(Color* p, size_t n, void* token);
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    bool operator==(const Rect&) const = default;
};

// The pixel store of a bitmap: one contiguous run of colours, handled like a
// std::vector<Color> (the parts of it that a bitmap's users need), and
// convertible to one. On Linux, large stores start on a 2 MiB boundary and
// ask for transparent huge pages: a frame touches every row of each flake in
// each full-screen bitmap, and on small pages each of those rows costs an
// address translation of its own once the screen is wide.
//
// A store may also be uniform: size() values of one colour and no memory
// behind them (or, with keepStore, memory whose filling waits until the
// values are needed). Element access and iteration through a non-const
// buffer make it hold its values first; the raster's own loops ask
// uniform() and take the colour instead.
class PixelBuffer {
public:
    using value_type = Color;
    using size_type = size_t;
    using reference = Color&;
    using const_reference = const Color&;
    using iterator = Color*;
    using const_iterator = const Color*;

    PixelBuffer() noexcept = default;
    PixelBuffer(size_t n, Color c) { assign(n, c); }
    explicit PixelBuffer(const std::vector<Color>& v) { assignFrom(v.data(), v.size()); }
    PixelBuffer(const PixelBuffer& o) { copyFrom(o); }
    PixelBuffer(PixelBuffer&& o) noexcept { swap(o); }
    PixelBuffer& operator=(const PixelBuffer& o) {
        if (this != &o) copyFrom(o);
        return *this;
    }
    PixelBuffer& operator=(PixelBuffer&& o) noexcept {
        PixelBuffer(std::move(o)).swap(*this);
        return *this;
    }
    PixelBuffer& operator=(const std::vector<Color>& v) {
        assignFrom(v.data(), v.size());
        return *this;
    }
    ~PixelBuffer() { release(); }

    operator std::vector<Color>() const {
        if (uniform_) return std::vector<Color>(size_, value_);
        return std::vector<Color>(data_, data_ + size_);
    }

    // The values in memory; a uniform store gets them first. The const
    // forms are for stores known not to be uniform.
    Color* data() {
        materialize();
        clean_ = false;
        return data_;
    }
    const Color* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    Color& operator[](size_t i) { return data()[i]; }
    const Color& operator[](size_t i) const { return uniform_ ? value_ : data_[i]; }
    Color* begin() { return data(); }
    Color* end() { return data() + size_; }
    const Color* begin() const noexcept { return data_; }
    const Color* end() const noexcept { return data_ + size_; }
    const Color* cbegin() const noexcept { return data_; }
    const Color* cend() const noexcept { return data_ + size_; }

    void assign(size_t n, Color c);  // n values of c in memory, like vector::assign
    void resize(size_t n, Color c = 0);  // keeps the first values, pads with c
    void clear() noexcept {
        size_ = 0;
        uniform_ = false;
    }
    void swap(PixelBuffer& o) noexcept;

    // n values of c, kept as that one colour. The memory goes, unless the
    // store keeps it (keepStore) and it is large enough.
    void makeUniform(size_t n, Color c);
    bool uniform() const noexcept { return uniform_; }
    Color uniformValue() const noexcept { return value_; }
    // Puts the values of a uniform store into memory.
    void materialize() {
        if (uniform_) fillStore();
    }
    // Takes the vector's memory over as the store, without a copy.
    void adopt(std::vector<Color>&& v);
    // Where the memory comes from from now on (null: the heap), and whether
    // it stays while the store is uniform. Set before the first values.
    void setSource(const StoreSource* source, bool keepStore);
    // The token of the source's allocation that holds the values, or null.
    void* token() const noexcept { return fromSource_ ? token_ : nullptr; }

    friend bool operator==(const PixelBuffer& a, const PixelBuffer& b);

private:
    void reserveExactly(size_t n, bool keep);  // room for n values, keeping the first size_ when keep
    void assignFrom(const Color* p, size_t n);
    void copyFrom(const PixelBuffer& o);
    void fillStore();
    void release() noexcept;
    Color* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool uniform_ = false;
    bool filled_ = false;  // uniform, and the memory already holds value_ throughout
    bool clean_ = false;   // the memory holds value_ throughout: filled, not handed out for writing since
    Color value_ = 0;
    bool keepStore_ = false;
    const StoreSource* source_ = nullptr;
    bool fromSource_ = false;  // data_ came from source_ (with token_)
    void* token_ = nullptr;
    std::vector<Color> adopted_;  // the memory behind data_ when it was adopted
};

struct Bitmap {
    int width = 0;
    int height = 0;
    PixelBuffer px;  // row by row from the top, width * height values
    void resize(int w, int h, Color fill);  // uniform: no pixel is written
    void fill(Color c);                     // likewise
    Color at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// Clips the w x h block at (sx, sy) of src against both bitmaps, moving both
// corners together: the destination rectangle that a transfer would write.
Rect ClipBlock(const Bitmap& dest, int x, int y, int w, int h, const Bitmap& src, int sx, int sy);
// Clips as ClipBlock does and combines what is left into dest at (x, y).
// Returns the destination rectangle that was written (empty when nothing was).
Rect Blt(Bitmap& dest, int x, int y, int w, int h, const Bitmap& src, int sx, int sy, RasterOp op);

// The rectangles of a surface drawn since its last present. A frame adds a
// few hundred small squares; past a bound the record gives up and stands for
// the whole surface, which keeps the cost of a present bounded either way.
class DirtyRegion {
public:
    static constexpr size_t kMaxRects = 1024;
    void add(const Rect& r);
    void addAll() { all_ = true; rects_.clear(); }
    bool all() const { return all_; }
    const std::vector<Rect>& rects() const { return rects_; }
    bool clean() const { return !all_ && rects_.empty(); }
    void clear() { all_ = false; rects_.clear(); }
private:
    bool all_ = false;
    std::vector<Rect> rects_;
};

// Joins rectangles whose bounding box costs no more pixels than the two do
// apart: a flake's old and new square, overlapping or touching squares of
// neighbours. Fewer, larger puts, never more pixels. The list is bounded
// (the dirty record gives up past a thousand), and so is the work.
void Merge(std::vector<Rect>& rects);
// Cuts each rectangle to [0, w) x [0, h) and drops those left empty.
void ClipAll(std::vector<Rect>& rects, int w, int h);

}  // namespace plat::raster

namespace plat {

// The surface of every backend. Its bitmap and back colour are in the
// screen's byte order; the interface's colour values are converted on the
// way in and out.
struct Surface {
    int left = 0;
    int top = 0;
    raster::Bitmap bmp;
    uint32_t back = 0xFFFFFF;  // the back colour as a pixel
    bool hasPicture = false;
    bool visible = false;
    raster::DirtyRegion dirty;
    // The screen may still be reading the pixels of the last present (a put
    // from shared memory that the server handles in its own time). Until
    // the surface is settled, transfers into it wait in deferred, in order;
    // the next access to its pixels settles it and makes them.
    bool reading = false;
    struct Transfer {
        int x, y, w, h;
        const Surface* src;
        int sx, sy;
        RasterOp op;
    };
    std::vector<Transfer> deferred;
};

}  // namespace plat

namespace plat::raster {
// Supplied by each backend: put these rectangles of a visible surface on
// screen now. Called by Present with the surface's dirty rectangles, already
// clipped to the surface, and its pixels in memory; all == true stands for
// the whole surface. The surface may be drawn into again once it returns.
void BackendPresent(Surface& s, const std::vector<Rect>& rects, bool all);
// The rectangles a present of s puts, for a backend that puts the surface's
// own rectangles: the whole surface (all) or the given ones, merged.
std::vector<Rect> PresentRects(const Surface& s, const std::vector<Rect>& given, bool all);
// Supplied by each backend: where the visible surface's pixels live.
extern const StoreSource kVisibleStore;
// The visible surface, once it is made (the one the window shows).
Surface* VisibleSurface();
// Supplied by each backend: returns once the screen has read every present
// of the surface so far (called only while s.reading).
void BackendSettle(Surface& s);
// Makes the surface's pixels what its transfers say: waits for the screen's
// reading, then makes the deferred transfers. For a backend that is about to
// read the pixels outside a present (a repaint).
void Settle(Surface& s);
}  // namespace plat::raster
