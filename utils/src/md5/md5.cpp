// MD5 message digest, RFC 1321.
#include "utils/src/md5/md5.h"

#include <cstring>

// 16 bytes of state, 8 of count and 64 of buffer make 88, which leaves no room for padding between
// them.
static_assert(sizeof(md5_ctx) == 88, "context layout: state, count, buffer");

namespace {

// The bytes after 0x80 are zero. md5_final takes at most 64 of them, when the buffer holds exactly
// 56 bytes.
const std::uint8_t kPadding[64] = {0x80};

// n must lie between 1 and 31, since a shift by 32 is undefined; the steps use 4 to 23.
inline std::uint32_t rotl(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Round functions. F in the form with one operation less; G as a sum, so that
// its two halves can be added into a separately.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // Picks y where a bit of x is 1 and z where it is 0: y ^ z cancels against the outer z in the
    // first case and is masked out in the second.
    return z ^ (x & (y ^ z));
}
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & z) + (y & ~z);  // the two terms share no bit
}
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return y ^ (x | ~z);
}

// Building the word from single bytes gives the same value on any byte order and needs no
// alignment of p.
inline std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// A dead local array may have its clearing optimised away; this keeps it.
void wipe(void* p, std::size_t n) {
    std::memset(p, 0, n);
    asm volatile("" : : "r"(p) : "memory");
}

}  // namespace

// Has to run before the first md5_update, and again after md5_final, which clears the context. The
// buffer needs no setting because a count of 0 marks it as empty.
void md5_init(md5_ctx* ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
}

// Input may come in pieces of any size. A partial block waits in the buffer until later bytes
// complete it, so the split does not affect the digest.
void md5_update(md5_ctx* ctx, const void* data, std::size_t len) {
    const auto* input = static_cast<const std::uint8_t*>(data);
    // The fill level of the buffer is derived from the bit count. After 70 bytes the count is 560,
    // 560 >> 3 is 70, and 70 & 0x3F gives 6.
    std::size_t index = (ctx->count[0] >> 3) & 0x3F;

    // Bit count modulo 2^64, as the 8-byte length field keeps it.
    const std::uint64_t bits = static_cast<std::uint64_t>(len) << 3;
    const std::uint32_t low = static_cast<std::uint32_t>(bits);
    ctx->count[0] += low;
    // A sum smaller than what was added means the low word wrapped. 0xFFFFFFF8 + 16 gives 8, so
    // one is carried.
    if (ctx->count[0] < low) ++ctx->count[1];
    // len >> 29 is the part of len * 8 above 32 bits.
    ctx->count[1] += static_cast<std::uint32_t>(len >> 29);

    const std::size_t part = 64 - index;
    std::size_t i = 0;
    // The buffered bytes precede the new ones in the message, so the buffer has to be completed
    // and transformed before whole blocks are taken from the input.
    if (len >= part) {
        std::memcpy(&ctx->buffer[index], input, part);
        md5_transform(ctx->state, ctx->buffer);
        // Whole blocks straight from the caller's bytes.
        for (i = part; i + 63 < len; i += 64) md5_transform(ctx->state, &input[i]);
        index = 0;
    }
    // Keeps the rest for the next call. With an empty buffer and len 130, two blocks are
    // transformed and 2 bytes stay. For len 0 memcpy is not called at all.
    if (len > i) std::memcpy(&ctx->buffer[index], &input[i], len - i);
}

void md5_final(std::uint8_t digest[16], md5_ctx* ctx) {
    std::uint8_t bits[8];
    // The length must be saved before padding, because the md5_update calls below also advance the
    // count.
    md5_encode(bits, ctx->count, 8);

    const std::size_t index = (ctx->count[0] >> 3) & 0x3F;
    // Padding fills the block up to byte 56 and leaves 8 for the length. It is at least one byte:
    // index 55 needs 1, while index 56 needs 64 and spills into another block.
    const std::size_t pad_len = index < 56 ? 56 - index : 120 - index;
    md5_update(ctx, kPadding, pad_len);
    // These 8 bytes complete the block, so its transform runs inside this call and the state is
    // final afterwards.
    md5_update(ctx, bits, 8);

    md5_encode(digest, ctx->state, 16);
    wipe(ctx, sizeof(*ctx));
}

// len counts bytes of output and should be a multiple of 4, as a remainder is ignored. The low
// byte goes first: 0x67452301 becomes 01 23 45 67.
void md5_encode(std::uint8_t* out, const std::uint32_t* in, std::size_t len) {
    for (std::size_t i = 0, j = 0; j + 3 < len; ++i, j += 4) {
        out[j] = static_cast<std::uint8_t>(in[i]);
        out[j + 1] = static_cast<std::uint8_t>(in[i] >> 8);
        out[j + 2] = static_cast<std::uint8_t>(in[i] >> 16);
        out[j + 3] = static_cast<std::uint8_t>(in[i] >> 24);
    }
}

// The inverse of md5_encode, with the same rule for len.
void md5_decode(std::uint32_t* out, const std::uint8_t* in, std::size_t len) {
    for (std::size_t i = 0, j = 0; j + 3 < len; ++i, j += 4) out[i] = load_le32(&in[j]);
}

// One step: a, b, c, d rotate roles; x is the message word, t the sine constant.
#define MD5_STEP(f, a, b, c, d, x, s, t) \
    a += f(b, c, d) + (x) + (t);         \
    a = rotl(a, s) + b

void md5_transform(std::uint32_t state[4], const std::uint8_t block[64]) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);

    // The steps work on copies because the old state is added back at the end.
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // Round 1
    MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
    // Every step reads the value the previous one produced, here the new a in the role of b, so
    // the order is fixed. After four steps each variable has been replaced once.
    MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
    MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
    MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
    MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
    MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
    MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
    MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
    MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
    MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
    MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
    MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
    MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
    MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
    MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
    MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

    // Round 2
    MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
    // From here on the word index moves by a fixed stride modulo 16: 5 in this round, 3 in the
    // next and 7 in the last. Each round thus uses all 16 words once.
    MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
    MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
    MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
    MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
    MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
    MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
    MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
    MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
    MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
    MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
    MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
    MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Round 3
    MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
    MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
    MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
    MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
    MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
    MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
    MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
    MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
    MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
    MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
    MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
    MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
    MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

    // Round 4
    MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
    MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
    MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
    MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
    MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
    MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
    MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
    MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
    MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
    MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
    MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
    MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding the old state, modulo 2^32, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;

    // The message words do not outlive the step.
    wipe(x, sizeof(x));
}

#undef MD5_STEP
