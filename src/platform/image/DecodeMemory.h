// Internal to the image module: the working memory of decodes, beyond the picture they
// return. A few formats need far more than their file size suggests before the first pixel
// is seen (an interlaced PNG holds the whole image, a tiled TIFF a band of tiles, a
// progressive JPEG every coefficient, a HEIF its planes), so a tiny file can ask for
// gigabytes. Each such decode reserves its estimate here first:
//
//   DecodeMemory::Reservation r = DecodeMemory::reserve(path, bytes, request);
//
// A reduced rendition may use at most kReducedWorkingBytes; every decode at most the whole
// process budget, which concurrent decodes share (a reservation that does not fit now waits
// for others to finish, checking the request's stop token). Too much is ImageError 256.
#pragma once

#include "platform/image/DecodeRequest.h"

#include <cstdint>
#include <filesystem>

namespace kerravine::image::detail {

class DecodeMemory {
public:
    static constexpr int64_t kReducedWorkingBytes = int64_t(512) << 20;

    class Reservation {
    public:
        Reservation() = default;
        explicit Reservation(int64_t bytes) : bytes_(bytes) {}
        Reservation(Reservation&& o) noexcept : bytes_(o.bytes_) { o.bytes_ = 0; }
        Reservation& operator=(Reservation&& o) noexcept;
        Reservation(const Reservation&) = delete;
        ~Reservation();

    private:
        int64_t bytes_ = 0;
    };

    [[nodiscard]] static Reservation reserve(const std::filesystem::path& path, int64_t bytes, const Request& request);

    // The whole process's budget: a quarter of the physical memory, within 1 and 8 GiB.
    static int64_t budget();
    // For tests: replaces the budget (0 restores it) and tells what is reserved now.
    static void setBudgetForTesting(int64_t bytes);
    static int64_t reservedForTesting();
};

}  // namespace kerravine::image::detail
