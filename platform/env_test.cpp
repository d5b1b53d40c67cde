#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel.h"

namespace ose {
namespace {

std::string take(char* v) {
    if (v == nullptr) return "<none>";
    std::string s = v;
    free_env(&v);
    return s;
}

TEST(OseEnv, ProcessAndBlockVariablesTextAndNumeric) {
    auto r = run_process([] {
        PROCESS blk = create_block("envb", 0, false, 0, false);
        PROCESS p = create_process_fn(
            "envp", [] { receive(nullptr); }, 20, blk);
        EXPECT_TRUE(set_env(blk, "ROOT", "/ftl0"));
        EXPECT_TRUE(set_env(p, "H", "x"));
        EXPECT_EQ(take(get_env(p, "H")), "x");
        EXPECT_EQ(take(get_env(p, "ROOT")), "/ftl0");  // from its block
        EXPECT_EQ(take(get_env(blk, "H")), "<none>");
        EXPECT_EQ(take(get_env(0, "H")), "<none>");
        int object = 0;
        EXPECT_TRUE(set_envp(p, "A", reinterpret_cast<OSADDRESS>(&object)));
        OSADDRESS v = 0;
        EXPECT_TRUE(get_envp(p, "A", &v));
        EXPECT_EQ(v, reinterpret_cast<OSADDRESS>(&object));
        EXPECT_TRUE(set_env(0, "N", "255"));
        EXPECT_TRUE(get_envp(0, "N", &v));
        EXPECT_EQ(v, 255u);
        EXPECT_TRUE(set_env(0, "T", "not a number"));
        EXPECT_FALSE(get_envp(0, "T", &v));
        EXPECT_TRUE(set_env(0, "N", nullptr));
        EXPECT_EQ(take(get_env(0, "N")), "<none>");
        kill_proc(p);
        EXPECT_FALSE(set_env(p, "H", "y"));
        EXPECT_EQ(get_env(p, "H"), nullptr);
        EXPECT_FALSE(set_env(0x7ffffff0, "H", "y"));
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

TEST(OseEnv, LongValuesAndCopiesAreBuffers) {
    run_process([] {
        std::string big(20000, 'c');
        EXPECT_TRUE(set_env(0, "LMDEF", big.c_str()));
        char* v = get_env(0, "LMDEF");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::strlen(v), big.size());
        SIGNAL* s = reinterpret_cast<SIGNAL*>(v);
        EXPECT_GT(sigsize(&s), big.size());
        free_buf(&s);
    });
}

}  // namespace
}  // namespace ose
