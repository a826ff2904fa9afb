// ImageF: a minimal image of interleaved 32-bit float RGBA pixels with premultiplied alpha,
// rows top to bottom, no padding, origin (0, 0). The film pipeline's input and output image:
// values are linear and may exceed 1; alpha is 1 from the first stage on.
// PlaneF: one float channel of the same shape, for the pipeline's intermediate stages
// (exposure, residual, density), which blur and transform one channel at a time. Kept in
// float, not half-float: the passes are held to their double references within 2e-5, below
// half-float's step of 4.9e-4 at 1.
//
//   ImageF img(4, 3);              // zero-filled
//   float* p = img.pixel(1, 2);    // p[0..3] = R, G, B, A
//   PlaneF red(4, 3);              // zero-filled
//   red.row(2)[1] = p[0];
//   FilmPlanes e(4, 3);            // three PlaneF in layer order: red, green, blue
//   e[0].at(1, 2) = p[0];
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace kerravine {

// Leaves new floats unset (resize without zeroing), for images a pass overwrites in full.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

class ImageF {
public:
    static constexpr int kChannels = 4;

    ImageF() = default;
    // Zero-filled. Precondition: non-negative sizes whose product fits in memory arithmetic;
    // callers check pixel caps before they get here.
    ImageF(int width, int height);
    // Contents unset: for outputs every pixel of which is written before it is read.
    static ImageF uninitialized(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    float* pixel(int x, int y) { return data_.data() + offset(x, y); }
    const float* pixel(int x, int y) const { return data_.data() + offset(x, y); }
    float* row(int y) { return pixel(0, y); }
    const float* row(int y) const { return pixel(0, y); }

    std::span<float> data() { return data_; }
    std::span<const float> data() const { return data_; }

private:
    std::size_t offset(int x, int y) const {
        return (std::size_t(y) * std::size_t(width_) + std::size_t(x)) * kChannels;
    }

    int width_ = 0;
    int height_ = 0;
    std::vector<float, UninitializedAllocator<float>> data_;
};

// Plane storage comes from a process-wide pool: a plane's buffer goes back to the pool when
// the plane goes, and the next plane of the same size takes it as it is, already mapped and
// faulted in, so a render's passes and the next render reuse the same few buffers. Buffers
// are mapped directly (not malloc'd), so trimFilmPlanePool() really gives idle ones back (the
// render engine trims after an export's passes and before a preview's print); asking for a
// size none of them has drops them all (they were another photo's); at most
// kFilmPoolIdleLimit bytes are kept idle, the largest sizes going first.
inline constexpr std::size_t kFilmPoolIdleLimit = std::size_t(768) << 20;
void trimFilmPlanePool();
std::size_t filmPlanePoolIdleBytes();

// Gives a plane's buffer back to the pool.
struct PlaneRelease {
    std::size_t floats = 0;
    void operator()(float* p) const noexcept;
};

class PlaneF {
public:
    PlaneF() = default;
    // Zero-filled; the same preconditions as ImageF.
    PlaneF(int width, int height);
    // Contents unset: for outputs every pixel of which is written before it is read.
    static PlaneF uninitialized(int width, int height);
    PlaneF(const PlaneF& other);
    PlaneF& operator=(const PlaneF& other);
    PlaneF(PlaneF&& other) noexcept
        : width_(std::exchange(other.width_, 0)), height_(std::exchange(other.height_, 0)),
          data_(std::move(other.data_)) {
        other.data_.get_deleter().floats = 0;
    }
    PlaneF& operator=(PlaneF&& other) noexcept {
        if (this != &other) {
            width_ = std::exchange(other.width_, 0);
            height_ = std::exchange(other.height_, 0);
            data_ = std::move(other.data_);
            other.data_.get_deleter().floats = 0;
        }
        return *this;
    }
    ~PlaneF() = default;

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    float* row(int y) { return data_.get() + std::size_t(y) * std::size_t(width_); }
    const float* row(int y) const { return data_.get() + std::size_t(y) * std::size_t(width_); }
    float& at(int x, int y) { return row(y)[x]; }
    float at(int x, int y) const { return row(y)[x]; }

    std::span<float> data() { return {data_.get(), size()}; }
    std::span<const float> data() const { return {data_.get(), size()}; }

private:
    std::size_t size() const { return data_.get_deleter().floats; }

    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<float[], PlaneRelease> data_;
};

// Three planes of one size in layer order (red-sensitive, green, blue): the pipeline's
// exposure, residual and density stages. Alpha is implicitly 1.
class FilmPlanes {
public:
    FilmPlanes() = default;
    FilmPlanes(int width, int height) : planes_{PlaneF(width, height), PlaneF(width, height), PlaneF(width, height)} {}
    static FilmPlanes uninitialized(int width, int height) {
        FilmPlanes p;
        for (PlaneF& plane : p.planes_) plane = PlaneF::uninitialized(width, height);
        return p;
    }

    int width() const { return planes_[0].width(); }
    int height() const { return planes_[0].height(); }
    bool empty() const { return planes_[0].empty(); }

    PlaneF& operator[](std::size_t c) { return planes_[c]; }
    const PlaneF& operator[](std::size_t c) const { return planes_[c]; }

private:
    std::array<PlaneF, 3> planes_;
};

}  // namespace kerravine
