// Floating-point texts that are the engine's own: the 16-digit limit, its
// rounding rules, signs, NaN and infinities.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "utils/src/format/test_util.h"

namespace {

using lm::test::format;

struct Case {
    const char* fmt;
    double value;
    const char* want;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(FormatFloat, SpecifiedTexts) {
    const Case cases[] = {
        // -0.0 has no sign; the flags still give one
        {"%f", -0.0, "0.000000"},
        {"%+f", -0.0, "+0.000000"},
        {"% e", -0.0, " 0.000000e+00"},
        {"%g", -0.0, "0"},
        // NaN and infinities are strings
        {"%.2f", kNan, "Na"},
        {"%f", -kNan, "-NaN"},
        {"%6f", -kInf, "  -Inf"},
        {"%-6e|", kInf, "Inf   |"},
        {"%+08f", kInf, "     Inf"},
        {"%G", kInf, "Inf"},
        // rounding by the next digit, 5 rounds up
        {"%.2f", 0.0006, "0.00"},
        {"%.2f", 0.006, "0.01"},
        {"%.2f", 0.004, "0.00"},
        {"%.0f", 0.5, "1"},
        {"%.0f", 2.5, "3"},
        {"%.1f", 0.25, "0.3"},
        {"%.2f", 0.125, "0.13"},
        {"%.1f", 0.96, "1.0"},
        {"%.3f", 0.0096, "0.010"},
        {"%.1f", 9.96, "10.0"},
        {"%.0e", 9.5, "1e+01"},
        {"%.3g", 999.7, "1e+03"},
        {"%#.3g", 999.7, "1.00e+03"},
        {"%g", 999999.5, "1e+06"},
        {"%g", 0.000099999995, "1e-04"},  // stays e-style after the carry
        // e and g styles
        {"%e", 123.456, "1.234560e+02"},
        {"%E", 123.456, "1.234560E+02"},
        {"%g", 0.0001, "0.0001"},
        {"%g", 0.00001, "1e-05"},
        {"%G", 0.00001, "1E-05"},
        {"%g", 100000.0, "100000"},
        {"%g", 1000000.0, "1e+06"},
        {"%.0g", 5.0, "5"},
        {"%.0g", 9.7, "1e+01"},
        {"%#g", 1.0, "1.00000"},
        {"%#.0f", 3.0, "3."},
        {"%#.0e", 3.0, "3.e+00"},
        {"%e", 1e100, "1.000000e+100"},
        {"%e", 1e-300, "1.000000e-300"},
        {"%g", 1e-300, "1e-300"},
        // 16 generated digits; further places print as 0
        {"%.20f", 0.1, "0.10000000000000000000"},
        {"%.20e", 1.0 / 3, "3.33333333333333300000e-01"},
        {"%.2f", 1234567890123456.75, "1234567890123456.00"},
        {"%f", 1e20, "100000000000000000000.000000"},
        // zero padding after the sign, whatever the precision
        {"%010.2f", -1.5, "-000001.50"},
        {"%-010.2f|", -1.5, "-1.50     |"},
        {"%+.3e", 2.0, "+2.000e+00"},
        // "L" changes nothing: the argument is a double
        {"%Lf", 1.5, "1.500000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format(c.fmt, c.value), c.want) << c.fmt << " of " << c.value;
}

TEST(FormatFloat, ExtremesStayInBounds) {
    // Every finite magnitude from the smallest subnormal up scales and prints.
    const double values[] = {std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                             1e308, 4.9e-324};
    for (double v : values) {
        // Scaling is inexact in the last digits; 13 agree with the exact value.
        char host[64];
        std::snprintf(host, sizeof host, "%.12e", v);
        EXPECT_EQ(format("%.12e", v), host);
    }
    const std::string f = format("%.0f", std::numeric_limits<double>::max());
    EXPECT_EQ(f.size(), 309u);
    EXPECT_EQ(f.substr(0, 16), "1797693134862315");
    EXPECT_EQ(f.find_first_not_of('0', 17), std::string::npos);
    const std::string tiny = format("%.330f", 5e-324);
    EXPECT_EQ(tiny.substr(0, 2), "0.");
    EXPECT_EQ(tiny.substr(2 + 323, 5), "49406");
}

TEST(FormatFloat, HugePrecisionPadsWithZeros) {
    char buf[3000];
    EXPECT_EQ(lm::snprintf(buf, sizeof buf, "%.2000f", 1.0), 2002);
    EXPECT_EQ(std::string(buf).find_first_not_of('0', 2), std::string::npos);
    EXPECT_EQ(lm::snprintf(buf, sizeof buf, "%.2000g", 0.5), 3);
    EXPECT_STREQ(buf, "0.5");
}

}  // namespace
