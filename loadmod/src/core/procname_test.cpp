// Process names from a definition's format, and build-text stripping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loadmod/src/core/build_info.h"
#include "loadmod/src/core/process_control.h"

namespace {

// Checks how a process name is built from a format string and how the value is cut out of a build
// keyword text. Tables pair each input with the text it must give, and two further tests feed
// output that cannot fit and a value of 300 characters.
TEST(ProcName, DirectivesAreReplaced) {
    const char* args[] = {"first", "second"};
    const struct {
        const char* format;
        const char* want;
    } cases[] = {
        {nullptr, "modpak:255.0"}, {"%p:%s.%r", "modpak:255.0"}, {"%p-%9", "modpak-???"},
        {"%1/%2", "first/second"}, {"%i %l %u", "3 3 4"},        {"100%% %x", "100% x"},
        {"tail%", "tail"},
    };
    for (const auto& c : cases) {
        char out[64];
        am_vmake_procname(out, sizeof out, c.format, "modpak", 255, 0, 3, 2, args);
        EXPECT_STREQ(out, c.want) << (c.format ? c.format : "(null)");
    }
}

TEST(ProcName, OutputIsBoundedAndTerminated) {
    char out[8];
    std::memset(out, 'Z', sizeof out);
    am_make_procname(out, sizeof out, "%p%p%p", "longpocname", 1, 2, 0, 0);
    // Seven characters and the terminator fill the 8 bytes, so "longpocname" is cut to "longpoc".
    EXPECT_EQ(std::strlen(out), sizeof out - 1);
    EXPECT_STREQ(out, "longpoc");
    char one[1] = {'Z'};
    am_make_procname(one, sizeof one, "%p", "x", 0, 0, 0, 0);
    EXPECT_EQ(one[0], '\0');
}

TEST(StripRcs, KeywordValuesAreCut) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"$ChangeNumber: 50107 $", "50107"},
        {"\"$Build: user host label $\"", "user host label"},
        {"no keyword here", "no keyword here"},
        {"$Open: no end", "$Open: no end"},
        {": $ before", ": $ before"},
    };
    for (const auto& c : cases) EXPECT_STREQ(strip_rcs(c.text), c.want) << c.text;
    EXPECT_STREQ(strip_rcs(nullptr), "[N/A]");
}

TEST(StripRcs, ALongValueIsStillStripped) {
    const std::string value(300, 'x');
    const std::string text = "\"$Build: " + value + " $\"";
    const std::string got = strip_rcs(text.c_str());
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(got.find('$'), std::string::npos) << got;
    // The result may be shorter than the 300 characters, but it must be an unbroken start of the
    // value.
    EXPECT_EQ(value.compare(0, got.size(), got), 0);
}

}  // namespace
