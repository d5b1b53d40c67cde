// The loader's checks of the configuration section and the start-up code's
// argument split.
#include "host/loader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "modpak/lm_config.h"
#include "modpak/ntc_files.h"

namespace {

// Magic and capacity are valid and the fields not set here are zero, so a test spoils just the
// part it is about. The length leaves out the terminator; the text must fit into s.text.
LmConfigSection section_with(const char* text) {
    LmConfigSection s{};
    s.magic = kLmConfigMagic;
    s.capacity = kLmConfigCapacity;
    s.length = static_cast<std::uint32_t>(std::strlen(text));
    std::memcpy(s.text, text, std::strlen(text));
    return s;
}

TEST(ConfigSection, TheModulesOwnSectionHasEveryKey) {
    host::ConfigKeys keys;
    std::string error;
    ASSERT_TRUE(host::parse_config_section(lm_config_section_ref, &keys, &error)) << error;
    // The 718 bytes of the text proper, then the key listing the NTC files.
    char ntc_key[256];
    const std::size_t ntc_key_length = modpak_ntc_files_key(ntc_key, sizeof ntc_key);
    // Stops here on 0, so that the sum below is not checked against a missing key.
    ASSERT_NE(ntc_key_length, 0u);
    EXPECT_EQ(lm_config_section_ref.length, 718u + ntc_key_length);
    EXPECT_STREQ(lm_config_section_ref.kind, "OSE load module");
    // The section stores its address in 32 bits, so the pointer is cut to the same width before
    // comparing.
    EXPECT_EQ(lm_config_section_ref.address,
              static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&lm_config_section_ref)));
    // Must hold before keys[17] and keys[20] are read, hence ASSERT.
    ASSERT_EQ(keys.size(), 22u);
    EXPECT_EQ(keys.front(), (std::pair<std::string, std::string>{"OSE_LM_IDENTITY", "modpak"}));
    EXPECT_EQ(keys[17], (std::pair<std::string, std::string>{"LMDEF_MINOR", ""}));
    EXPECT_EQ(keys[20].first, "LMDEF");
    EXPECT_EQ(keys[20].second,
              "\"modpak 'Modpak Tool' V2_0R3 LMPOC_vude_relocation_anchor LMPOC_modpak_main\"");
    EXPECT_EQ(keys.back().first, "VUDE_NTCFILES");
}

// The keys repeat fields of the records; both must tell the same.
TEST(ConfigSection, RecordsAgreeWithTheirKeys) {
    host::ConfigKeys keys;
    std::string error;
    ASSERT_TRUE(host::parse_config_section(lm_config_section_ref, &keys, &error));
    // A missing key gives empty text, which cannot equal the LMPOC_ strings built below.
    auto value = [&](const std::string& k) {
        for (const auto& kv : keys) {
            if (kv.first == k) return kv.second;
        }
        return std::string();
    };
    const PocDef& tool = __modpak_main__pocdef__;
    const PocDef& anchor = __vude_relocation_anchor__pocdef__;
    // The key shows the heap size without kSizeTopBit, so the bit is masked off the record's field
    // first.
    EXPECT_EQ(value("LMPOC_modpak_main"), "1573012 " + std::string(tool.name) + " " + tool.version +
                                              " " + std::to_string(tool.heap_size & ~kSizeTopBit));
    EXPECT_EQ(value("LMPOC_vude_relocation_anchor"),
              "1573332 " + std::string(anchor.name) + " " + anchor.version + " 0");
    // 1573332 - 1573012 = 320, the distance that records_agree relies on when the module is
    // loaded.
    EXPECT_EQ(reinterpret_cast<const char*>(&anchor) - reinterpret_cast<const char*>(&tool),
              1573332 - 1573012);
    EXPECT_EQ(tool.stack_size, 32768u);
    EXPECT_EQ(tool.pool_size, 0x20000u);
    std::vector<std::uint32_t> sizes;
    // The record's list ends at a 0, unlike the lists with a leading count that size_list makes.
    for (const std::uint32_t* p = tool.buf_sizes; *p != 0; ++p) sizes.push_back(*p);
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{32, 64, 128, 256, 1024, 4096, 8192, 32768}));
    EXPECT_STREQ(__main__lmdef__.description, "Modpak Tool");
    EXPECT_EQ(value("LMDEF_NAME"), __main__lmdef__.name);
    EXPECT_EQ(value("LMDEF_MAJOR"), __main__lmdef__.major);
}

TEST(ConfigSection, BadSectionsAreRefused) {
    LmConfigSection bad_magic = section_with("A=1\n");
    bad_magic.magic = 0x12345678;
    LmConfigSection too_long = section_with("A=1\n");
    // One past the capacity, the smallest length that must be refused.
    too_long.length = kLmConfigCapacity + 1;
    const LmConfigSection no_equals = section_with("A=1\nJUSTAWORD\n");
    const LmConfigSection empty_key = section_with("=value\n");
    const struct {
        const LmConfigSection* s;
        const char* says;
    } cases[] = {{&bad_magic, "bad magic"},
                 {&too_long, "longer than its section"},
                 {&no_equals, "line 2 is not key=value"},
                 {&empty_key, "line 1 is not key=value"}};
    for (const auto& c : cases) {
        host::ConfigKeys keys;
        std::string error;
        EXPECT_FALSE(host::parse_config_section(*c.s, &keys, &error)) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// load_module spawns after its last check, so a refusal leaves no `main` to find; find gives 0 for
// it.
TEST(ConfigSection, LoadingABadSectionStartsNothing) {
    ose::Board board;
    ose::Kernel& k = board.add_kernel({});
    const LmConfigSection bad = section_with("A=1\nno equals here\n");
    host::LoadOptions lo;
    lo.section = &bad;
    std::string error;
    EXPECT_FALSE(host::load_module(k, lo, &error));
    EXPECT_EQ(k.find("main"), 0u);
    // A section without a usable pool size is refused too.
    const LmConfigSection no_pool = section_with("OSE_LM_SIGNAL_SIZES=32,64\n");
    // This one parses, and being a section of the test's own it skips the record check, so the
    // pool size is the first thing to fail.
    lo.section = &no_pool;
    EXPECT_FALSE(host::load_module(k, lo, &error));
    EXPECT_NE(error.find("OSE_LM_POOL_SIZE"), std::string::npos);
}

TEST(SplitArgv, BlanksSplitAndQuotesGroup) {
    using V = std::vector<std::string>;
    EXPECT_EQ(host::split_argv(nullptr), V{"noname"});
    EXPECT_EQ(host::split_argv(""), V{"noname"});
    // Runs of separators count as one, and one at the end adds no word.
    EXPECT_EQ(host::split_argv("modpak  X\tY\r\nZ\f"), (V{"modpak", "X", "Y", "Z"}));
    // Quotes may open inside a word: x"y z" joins to `xy z`, with the quoted blank kept.
    EXPECT_EQ(host::split_argv("modpak \"two words\" x\"y z\""),
              (V{"modpak", "two words", "xy z"}));
    // An empty pair of quotes still makes a word.
    EXPECT_EQ(host::split_argv("a \"\" b"), (V{"a", "", "b"}));
}

}  // namespace
