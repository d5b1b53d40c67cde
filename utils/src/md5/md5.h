// MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>

struct md5_ctx {
    std::uint32_t state[4];
    std::uint32_t count[2];  // bits, low word first
    std::uint8_t buffer[64];
};

void md5_init(md5_ctx* ctx);
void md5_update(md5_ctx* ctx, const void* data, std::size_t len);
// Writes the 16-byte digest and clears the context.
void md5_final(std::uint8_t digest[16], md5_ctx* ctx);
void md5_transform(std::uint32_t state[4], const std::uint8_t block[64]);
void md5_encode(std::uint8_t* out, const std::uint32_t* in, std::size_t len);
void md5_decode(std::uint32_t* out, const std::uint8_t* in, std::size_t len);
