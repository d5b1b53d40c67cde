/*
 * Checks the MD5 functions against published digests, against OpenSSL where the build enables it,
 * and on details of the context and byte order. Digests are compared as lowercase hex text, so a
 * mismatch prints readably. Hashing follows the order init, update, final, and the random test
 * spreads one input over many updates to show that the split does not change the digest. The last
 * three tests read the context or call the word conversion directly.
 */
#include "utils/src/md5/md5.h"

#include <gtest/gtest.h>
#if MODPAK_WITH_OPENSSL
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The high half of a byte goes first, so 0x0C becomes "0c" and n bytes give 2n characters.
std::string hex(const std::uint8_t* d, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string md5_hex(const void* data, std::size_t len) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data, len);
    std::uint8_t digest[16];
    md5_final(digest, &ctx);
    return hex(digest, 16);
}

#if MODPAK_WITH_OPENSSL
std::string openssl_md5_hex(const void* data, std::size_t len) {
    std::uint8_t digest[16];
    unsigned int n = 0;
    // EVP_Digest stores the digest length in n, 16 for MD5. If it fails without setting n, the
    // result is an empty string and the comparison fails.
    EVP_Digest(data, len, digest, &n, EVP_md5(), nullptr);
    return hex(digest, n);
}
#endif

TEST(Md5, Rfc1321TestSuite) {
    const struct {
        const char* msg;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5_hex(c.msg, std::strlen(c.msg)), c.digest) << c.msg;
}

#if MODPAK_WITH_OPENSSL
// Lengths around the padding boundaries (55/56/63/64 buffered bytes) are where
// the final block goes wrong; random pieces exercise the buffering.
TEST(Md5, RandomDataInRandomPiecesMatchesOpenSsl) {
    // A fixed seed gives the same lengths, bytes and split points on each run, so a failure can be
    // repeated.
    std::mt19937 rng(12345);
    std::vector<std::size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129};
    for (int i = 0; i < 40; ++i) lengths.push_back(rng() % 20000);
    for (std::size_t len : lengths) {
        std::vector<std::uint8_t> data(len);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());

        md5_ctx ctx;
        md5_init(&ctx);
        std::size_t pos = 0;
        while (pos < len) {
            // A piece can be 0 bytes, which tests an empty update, and at most 199, enough to span
            // several 64-byte blocks.
            std::size_t piece = std::min<std::size_t>(len - pos, rng() % 200);
            md5_update(&ctx, data.data() + pos, piece);
            pos += piece;
        }
        std::uint8_t digest[16];
        md5_final(digest, &ctx);
        EXPECT_EQ(hex(digest, 16), openssl_md5_hex(data.data(), len)) << "length " << len;
        EXPECT_EQ(md5_hex(data.data(), len), hex(digest, 16)) << "length " << len;
    }
}
#endif

TEST(Md5, FinalClearsTheWholeContext) {
    md5_ctx ctx;
    md5_init(&ctx);
    // 29 bytes do not fill a block, so they are still in the buffer when md5_final runs.
    md5_update(&ctx, "some bytes left in the buffer", 29);
    std::uint8_t digest[16];
    md5_final(digest, &ctx);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ctx);
    for (std::size_t i = 0; i < sizeof(ctx); ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(Md5, BitCountCarriesIntoHighWord) {
    md5_ctx ctx;
    md5_init(&ctx);
    ctx.count[0] = 0xFFFFFE00;  // block-aligned, one block short of wrapping
    std::uint8_t block[64] = {};
    // 64 bytes are 0x200 bits: 0xFFFFFE00 + 0x200 = 0x100000000, so the low word becomes 0 and 1
    // carries over.
    md5_update(&ctx, block, 64);
    EXPECT_EQ(ctx.count[0], 0u);
    EXPECT_EQ(ctx.count[1], 1u);
}

TEST(Md5, EncodeAndDecodeAreLittleEndian) {
    const std::uint32_t words[2] = {0x04030201, 0xDDCCBBAA};
    std::uint8_t bytes[8];
    // The length counts bytes, so two words need 8.
    md5_encode(bytes, words, 8);
    const std::uint8_t expected[8] = {1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 8));
    std::uint32_t back[2];
    md5_decode(back, bytes, 8);
    EXPECT_EQ(back[0], words[0]);
    EXPECT_EQ(back[1], words[1]);
}

}  // namespace
