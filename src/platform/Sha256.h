// SHA-256 through OpenSSL EVP (SHA-NI where the processor has it).
//
//   Sha256 h; h.update(bytes); Sha256Digest d = h.finish();
//
// One object per thread; the digest algorithm is fetched once for the process.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace kerravine {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const uint8_t> bytes);
    void update(const void* data, size_t size) { update({static_cast<const uint8_t*>(data), size}); }
    Sha256Digest finish();  // the object may be used again after finish()

    static Sha256Digest of(std::span<const uint8_t> bytes);

private:
    evp_md_ctx_st* ctx_;
};

std::string toHex(const Sha256Digest& d);

}  // namespace kerravine
