/*
 * Checks double_to_str on both sides of the 32-bit limit, where it changes from snprintf to its
 * own digit loop, and on input it has to clamp.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/src/oseUtil/ose_util.h"

namespace {

TEST(DoubleToStr, WritesTheIntegerPart) {
    // 4294967295.7 is already above the limit, so it takes the digit loop, whose cast drops the
    // fraction.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {12.9, "12"},
        {4294967295.0, "4294967295"},
        {4294967295.7, "4294967295"},
        {4294967296.0, "4294967296"},
        {1e12 + 0.9, "1000000000000"},
        {123456789012345.9, "123456789012345"},
        {9007199254740993.0, "9007199254740992"},  // nearest double
        {1.8446744073709550e19, "18446744073709549568"},
        // Outside the unsigned range: clamped, never undefined.
        {-5.5, "0"},
        {1e30, "18446744073709551615"},
        {std::numeric_limits<double>::infinity(), "18446744073709551615"},
        {std::nan(""), "0"},
    };
    for (const auto& c : cases) {
        char buf[32];
        // The returned pointer must be the caller's buffer itself.
        EXPECT_EQ(double_to_str(c.value, buf), buf);
        EXPECT_STREQ(buf, c.text) << c.value;
    }
}

}  // namespace
