#include "film/engine/ImageF.h"

#include "film/engine/FilmContract.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

namespace kerravine {

namespace {

std::size_t floatCount(int width, int height, std::size_t channels) {
    FILM_REQUIRE(width >= 0 && height >= 0, "image sizes must not be negative");
    const auto count = std::uint64_t(width) * std::uint64_t(height);
    FILM_REQUIRE(count <= std::numeric_limits<std::size_t>::max() / (channels * sizeof(float)),
                 "image too large to address");
    return std::size_t(count) * channels;
}

}  // namespace

ImageF::ImageF(int width, int height) : width_(width), height_(height) {
    data_.assign(floatCount(width, height, kChannels), 0.0f);
}

ImageF ImageF::uninitialized(int width, int height) {
    ImageF image;
    image.width_ = width;
    image.height_ = height;
    image.data_.resize(floatCount(width, height, kChannels));
    return image;
}

namespace {

// Plane buffers are mapped and unmapped directly, not through malloc: a freed buffer then
// really goes back to the system (malloc would raise its mapping threshold and keep later
// planes in its heap).
float* allocate(std::size_t floats) {
    void* p = ::mmap(nullptr, floats * sizeof(float), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<float*>(p);
}

void unmap(float* p, std::size_t floats) noexcept { ::munmap(p, floats * sizeof(float)); }

// Idle buffers by size; a mutex, since planes are made and dropped on any thread.
class PlanePool {
public:
    float* acquire(std::size_t floats) {
        std::vector<std::pair<std::size_t, float*>> dropped;
        {
            std::lock_guard lock(mutex_);
            for (auto it = idle_.begin(); it != idle_.end(); ++it)
                if (it->first == floats) {
                    float* p = it->second;
                    idle_.erase(it);
                    idleBytes_ -= floats * sizeof(float);
                    return p;
                }
            // A new size: the idle buffers are another photo's and would only wait for the limit.
            dropped.swap(idle_);
            idleBytes_ = 0;
        }
        for (const auto& d : dropped) unmap(d.second, d.first);
        return allocate(floats);
    }

    void release(float* p, std::size_t floats) noexcept {
        const std::size_t bytes = floats * sizeof(float);
        std::vector<std::pair<std::size_t, float*>> dropped;
        {
            std::lock_guard lock(mutex_);
            if (bytes <= kFilmPoolIdleLimit) {
                idle_.emplace_back(floats, p);
                idleBytes_ += bytes;
                p = nullptr;
                // Over the limit: drop the largest (the oldest first among equals).
                while (idleBytes_ > kFilmPoolIdleLimit) {
                    auto largest = std::max_element(idle_.begin(), idle_.end(),
                                                    [](const auto& a, const auto& b) { return a.first < b.first; });
                    idleBytes_ -= largest->first * sizeof(float);
                    dropped.push_back(*largest);
                    idle_.erase(largest);
                }
            }
        }
        if (p) dropped.emplace_back(floats, p);
        for (const auto& d : dropped) unmap(d.second, d.first);
    }

    void trim() noexcept {
        std::vector<std::pair<std::size_t, float*>> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(idle_);
            idleBytes_ = 0;
        }
        for (const auto& d : dropped) unmap(d.second, d.first);
    }

    std::size_t idleBytes() {
        std::lock_guard lock(mutex_);
        return idleBytes_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::size_t, float*>> idle_;
    std::size_t idleBytes_ = 0;
};

PlanePool& pool() {
    static PlanePool* instance = new PlanePool;  // never destroyed: planes may outlive statics
    return *instance;
}

}  // namespace

void trimFilmPlanePool() { pool().trim(); }
std::size_t filmPlanePoolIdleBytes() { return pool().idleBytes(); }

void PlaneRelease::operator()(float* p) const noexcept {
    if (p) pool().release(p, floats);
}

PlaneF PlaneF::uninitialized(int width, int height) {
    PlaneF p;
    const std::size_t n = floatCount(width, height, 1);
    p.width_ = width;
    p.height_ = height;
    if (n > 0) p.data_ = std::unique_ptr<float[], PlaneRelease>(pool().acquire(n), PlaneRelease{n});
    return p;
}

PlaneF::PlaneF(int width, int height) : PlaneF(uninitialized(width, height)) {
    if (size() > 0) std::memset(data_.get(), 0, size() * sizeof(float));
}

PlaneF::PlaneF(const PlaneF& other) : PlaneF(uninitialized(other.width_, other.height_)) {
    if (size() > 0) std::memcpy(data_.get(), other.data_.get(), size() * sizeof(float));
}

PlaneF& PlaneF::operator=(const PlaneF& other) {
    if (this != &other) *this = PlaneF(other);
    return *this;
}

}  // namespace kerravine
