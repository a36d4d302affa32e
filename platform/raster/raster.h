// The software raster behind every surface that does not sit on GDI: plain
// 32-bit bitmaps in the platform's colour layout (0x00BBGGRR), a clipped
// block transfer with the three raster operations, and a record of the
// rectangles drawn since the last present.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace plat::raster {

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
    PixelBuffer(const PixelBuffer& o) { assignFrom(o.data_, o.size_); }
    PixelBuffer(PixelBuffer&& o) noexcept { swap(o); }
    PixelBuffer& operator=(const PixelBuffer& o) {
        if (this != &o) assignFrom(o.data_, o.size_);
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

    operator std::vector<Color>() const { return std::vector<Color>(begin(), end()); }

    Color* data() noexcept { return data_; }
    const Color* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    Color& operator[](size_t i) { return data_[i]; }
    const Color& operator[](size_t i) const { return data_[i]; }
    Color* begin() noexcept { return data_; }
    Color* end() noexcept { return data_ + size_; }
    const Color* begin() const noexcept { return data_; }
    const Color* end() const noexcept { return data_ + size_; }
    const Color* cbegin() const noexcept { return data_; }
    const Color* cend() const noexcept { return data_ + size_; }

    void assign(size_t n, Color c);  // n values of c, like vector::assign
    void resize(size_t n, Color c = 0);  // keeps the first values, pads with c
    void clear() noexcept { size_ = 0; }
    void swap(PixelBuffer& o) noexcept;

    friend bool operator==(const PixelBuffer& a, const PixelBuffer& b);

private:
    void reserveExactly(size_t n, bool keep);  // room for n values, keeping the first size_ when keep
    void assignFrom(const Color* p, size_t n);
    void release() noexcept;
    Color* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

struct Bitmap {
    int width = 0;
    int height = 0;
    PixelBuffer px;  // row by row from the top, width * height values
    void resize(int w, int h, Color fill);
    void fill(Color c);
    Color at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// Clips the w x h block at (sx, sy) of src against both bitmaps, moving both
// corners together, and combines what is left into dest at (x, y). Returns the
// destination rectangle that was written (empty when nothing was).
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

}  // namespace plat::raster

namespace plat {

// The surface of the raster backends (headless and Qt). The Win32 backend has
// its own, on a DIB section.
struct Surface {
    int left = 0;
    int top = 0;
    raster::Bitmap bmp;
    Color back = 0xFFFFFF;
    bool hasPicture = false;
    bool visible = false;
    raster::DirtyRegion dirty;
};

}  // namespace plat

namespace plat::raster {
// Supplied by each raster backend: put these rectangles of a visible surface
// on screen now. Called by Present with the surface's dirty rectangles,
// already clipped to the surface; all == true stands for the whole surface.
void BackendPresent(Surface& s, const std::vector<Rect>& rects, bool all);
}  // namespace plat::raster
