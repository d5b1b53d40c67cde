/*
 * Checks the big-endian field types against raw bytes and the size check of view on real signals.
 * One layout struct serves both tests: the first lays it over a plain byte array, the second over
 * a signal allocated inside a process.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/kernel.h"

namespace ose {
namespace {

struct Request {
    be_u32 sig_no;
    be_u16 kind;
    be_u16 flags;
    be_u64 cookie;
};
// The field types have alignment 1, so the struct has no padding and can be laid over a buffer at
// any address.
static_assert(sizeof(Request) == 16 && offsetof(Request, kind) == 4 &&
              offsetof(Request, cookie) == 8 && alignof(Request) == 1);

TEST(OseBigEndian, FieldsAreStoredMostSignificantByteFirst) {
    unsigned char raw[16] = {};
    auto* r = reinterpret_cast<Request*>(raw);
    r->sig_no = 0x01020304u;
    r->kind = 0xA1B2;
    r->cookie = 0x1122334455667788ull;
    // flags has not been set yet, so bytes 6 and 7 are still zero; store_be16 fills them below.
    const unsigned char want[16] = {1,    2,    3,    4,    0xA1, 0xB2, 0,    0,
                                    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(std::memcmp(raw, want, 16), 0);
    EXPECT_EQ(r->sig_no.get(), 0x01020304u);
    EXPECT_EQ(static_cast<std::uint64_t>(r->cookie), 0x1122334455667788ull);
    EXPECT_EQ(load_be32(raw + 8), 0x11223344u);
    store_be16(raw + 6, 0x0506);
    EXPECT_EQ(r->flags, 0x0506);
    EXPECT_EQ(load_be16(raw + 4), 0xA1B2);
}

TEST(OseBigEndian, ViewRefusesSignalShorterThanLayout) {
    auto r = run_process([] {
        SIGNAL* s = alloc(sizeof(Request), 7);
        Request* req = view<Request>(s);
        ASSERT_NE(req, nullptr);
        EXPECT_EQ(req->sig_no, 7u);
        // Shrinks the signal to 15 bytes, one less than the layout needs, so the same view that
        // worked before must now give null.
        EXPECT_TRUE(set_sigsize(&s, sizeof(Request) - 1));
        EXPECT_EQ(view<Request>(s), nullptr);
        EXPECT_EQ(view<Request>(nullptr), nullptr);
        free_buf(&s);
    });
    EXPECT_TRUE(r.body_finished);
}

}  // namespace
}  // namespace ose
