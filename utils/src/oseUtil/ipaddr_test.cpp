/*
 * Checks both directions of the IPv4 text conversion: a table of accepted and refused texts for
 * parsing, then exact output and a round trip for printing.
 */
#include <gtest/gtest.h>

#include <string>

#include "utils/src/oseUtil/ose_util.h"

namespace {

TEST(IpAddress, TextToAddress) {
    const struct {
        const char* text;
        std::uint32_t addr;
    } cases[] = {
        {"10.0.0.1", 0x0A000001},
        {"255.255.255.255", 0xFFFFFFFF},
        {"192.168.1.254", 0xC0A801FE},
        {"0.0.0.0", 0},
        {"010.001.000.009", 0x0A010009},
        {"10.0.0.256", 0xFFFFFFFF},
        {"10.0.0", 0xFFFFFFFF},
        {"10.0.0.", 0xFFFFFFFF},
        {"10.0.0.1.", 0xFFFFFFFF},
        {"10.0.0.1.5", 0xFFFFFFFF},
        {" 10.0.0.1", 0xFFFFFFFF},
        {"10.0.0.1 ", 0xFFFFFFFF},
        {"10..0.1", 0xFFFFFFFF},
        {".10.0.0.1", 0xFFFFFFFF},
        {"10.0.0.-1", 0xFFFFFFFF},
        {"10.0.0.x", 0xFFFFFFFF},
        {"1.2.3.99999999999999999999", 0xFFFFFFFF},
        {"", 0xFFFFFFFF},
    };
    // The quotes in the failure message make leading and trailing spaces visible.
    for (const auto& c : cases) EXPECT_EQ(charToIpAddr(c.text), c.addr) << '"' << c.text << '"';
    EXPECT_EQ(charToIpAddr(nullptr), 0xFFFFFFFFu);
}

TEST(IpAddress, AddressToTextRoundTrips) {
    EXPECT_STREQ(ipAddrToChar(0x0A000001), "10.0.0.1");
    EXPECT_STREQ(ipAddrToChar(0xFFFFFFFF), "255.255.255.255");
    EXPECT_STREQ(ipAddrToChar(0), "0.0.0.0");
    // Two of these have the top bit set, so they would show a signed shift: 0x80FF0102 must print
    // as 128.255.1.2.
    for (std::uint32_t addr : {0xC0A801FEu, 0x7F000001u, 0x80FF0102u}) {
        // Copied into a string of its own because the returned pointer refers to a static buffer.
        const std::string text = ipAddrToChar(addr);
        EXPECT_EQ(charToIpAddr(text.c_str()), addr) << text;
    }
}

}  // namespace
