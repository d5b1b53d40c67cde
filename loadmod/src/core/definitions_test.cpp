// Definitions: number and token scanning, size lists and "LMDEF" parsing
// over a block environment set up like the loader's.
#include "loadmod/src/core/definitions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "loadmod/src/memory/heap_service.h"
#include "peers/ose_mms/ose_mms.h"
#include "platform/kernel.h"

namespace {

TEST(Getlong, ReadsDigitsAndStopsAtTheFirstOther) {
    const struct {
        const char* text;
        std::uintptr_t value;
        const char* rest;
    } cases[] = {
        {"1573012 modpak", 1573012, " modpak"},
        {"0x20", 0, "x20"},
        {"", 0, ""},
        {"-5", 0, "-5"},
        {"42", 42, ""},
    };
    for (const auto& c : cases) {
        const char* cursor = c.text;
        EXPECT_EQ(getlong(&cursor), c.value) << c.text;
        EXPECT_STREQ(cursor, c.rest) << c.text;
    }
}

TEST(Strsep, CutsAtEachSeparatorAndEndsOnEmptyRest) {
    char text[] = "a  b\"c";
    char* cursor = text;
    std::vector<std::string> tokens;
    while (char* t = lm::strsep(&cursor, " \"")) tokens.emplace_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "", "b", "c"}));
    EXPECT_EQ(lm::strsep(&cursor, " "), nullptr);
}

TEST(MakeSizeList, AddsEightAndKeepsAtMostEight) {
    const std::uint32_t three[] = {32, 64, 128, 0};
    const std::uint32_t ten[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0};
    std::uintptr_t out[9] = {};
    ose::HarnessResult r = ose::run_process([&] {
        EXPECT_EQ(make_size_list(three, out), 3u);
        EXPECT_EQ(out[0], 3u);
        EXPECT_EQ(out[3], 136u);
        EXPECT_EQ(make_size_list(ten, out), 8u);
        EXPECT_EQ(out[0], 8u);
        EXPECT_EQ(out[8], 16u);
        EXPECT_EQ(make_size_list(nullptr, out), 0u);
    });
    EXPECT_TRUE(r.body_finished);
}

// Two definition records and the keys that point at them.
PocDef rec_a{"alpha", "1.0",       0,       nullptr,     4096, 20,     {},
             0,       0x80001000u, nullptr, 0x80002000u, 0,    nullptr};
PocDef rec_b{"beta", "1.0", 0, nullptr, 8192, 20, {}, 0, 4096, nullptr, 0, 0, nullptr};
PocDef rec_log{"sysLogger", "1.0", 0, nullptr, 8192, 20, {}, 0, 4096, nullptr, 0, 0, nullptr};

using Env = std::vector<std::pair<std::string, std::string>>;

Env base_env() {
    return {
        {"LMPOC_alpha", "1000 alpha 1.0 4096"},
        {"LMPOC_beta", "2000 beta 1.0 4096"},
        {"LMPOC_log", "3000 sysLogger 1.0 4096"},
        {"OSE_LM_STACK_SIZES", "4096,8192,32768"},
    };
}

// Parses `lmdef` (null: none) with `env` in the block and runs `check`
// while the board (and the heap holding the POC names) still exists;
// returns the debug log.
std::vector<std::string> parse(const char* lmdef, Env env, std::function<void()> check = {}) {
    // POCs of an earlier board point into its freed heap; they are only forgotten.
    pocmap.clear();
    stacksize_tab = {};
    vude_disable_format_pacing = false;
    std::vector<std::string> log;
    ose::Kernel* kernel = nullptr;
    ose::HarnessOptions opts;
    opts.setup = [&](ose::Kernel& k) {
        kernel = &k;
        peers::start_ose_mms(k);
        // The platform client finds the system name through "main".
        k.spawn("main", [] {
            ose::set_env(ose::get_bid(ose::current_process()), "SystemName", "sys_1");
            static const ose::SIGSELECT none[] = {1, 0xFFFF};
            ose::receive(none);
        });
    };
    ose::HarnessResult r = ose::run_process(
        [&] {
            init_system_zep_heap();  // POC names are copied into the heap
            // Records live at number + offset; three addresses, one offset.
            const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(&rec_a);
            vude_relocation_offset = a - 1000;
            const auto off_b = reinterpret_cast<std::uintptr_t>(&rec_b) - vude_relocation_offset;
            const auto off_l = reinterpret_cast<std::uintptr_t>(&rec_log) - vude_relocation_offset;
            const ose::PROCESS blk = ose::get_bid(ose::current_process());
            for (auto [k, v] : env) {
                if (k == "LMPOC_beta") v = std::to_string(off_b) + " beta 1.0 4096";
                if (k == "LMPOC_log") v = std::to_string(off_l) + " sysLogger 1.0 4096";
                ose::set_env(blk, k.c_str(), v.c_str());
            }
            if (lmdef != nullptr) ose::set_env(blk, "LMDEF", lmdef);
            parse_lmdef("LMDEF");
            log = kernel->debug_log_lines();
            if (check) check();
        },
        opts);
    EXPECT_TRUE(r.body_finished);
    return log;
}

bool has(const std::vector<std::string>& log, const char* text) {
    for (const auto& l : log) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& [name, poc] : pocmap) out.emplace_back(name);
    return out;
}

void check_full_map() {
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "beta"}));
    POC* a = vude_name_to_poc("alpha");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->def, &rec_a);
    EXPECT_TRUE(a->region_flag);
    // Top bits are not part of the sizes; the heap word is written back.
    EXPECT_EQ(a->heap_size, 0x1000u);
    EXPECT_EQ(rec_a.heap_size, 0x1000u);
    EXPECT_EQ(a->pool_size, 0x2000u);
    EXPECT_EQ(rec_a.pool_size, 0x80002000u);
    ASSERT_EQ(stacksize_tab.count, 3u);
    EXPECT_EQ(stacksize_tab.sizes[2], 32768u);
    EXPECT_EQ(vude_name_to_poc("V1"), nullptr);
    EXPECT_FALSE(vude_disable_format_pacing);
}

TEST(ParseLmdef, BuildsThePocMapAndStackTable) {
    parse("\"lm 'Some Tool' V1 LMPOC_vude_relocation_anchor LMPOC_beta LMPOC_alpha\"", base_env(),
          check_full_map);
}

TEST(ParseLmdef, EmptyAndUnknownTokensAreSkippedWithTheirEvent) {
    const auto log = parse("\"lm 'T' V1  LMPOC_missing LMPOC_alpha", base_env(),
                           [] { EXPECT_EQ(names(), (std::vector<std::string>{"alpha"})); });
    EXPECT_TRUE(has(log, "LMPOC_missing not defined in load module - ignoring"));
}

TEST(ParseLmdef, SysLoggerDisablesFormatPacing) {
    parse("\"lm 'T' V1 LMPOC_log\"", base_env(),
          [] { EXPECT_EQ(names(), (std::vector<std::string>{"sysLogger"})); });
    EXPECT_TRUE(vude_disable_format_pacing);
}

// One board per case: the debug log is found once per load module.
struct FailureCase {
    const char* lmdef;
    bool stack_sizes;
    const char* event;
    std::size_t pocs;
};

class ParseLmdefFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ParseLmdefFailure, RaisesItsEventAndKeepsWhatWasBuilt) {
    const FailureCase& c = GetParam();
    Env env = base_env();
    if (!c.stack_sizes) env.pop_back();
    const auto log = parse(c.lmdef, env);
    EXPECT_TRUE(has(log, c.event)) << c.event;
    EXPECT_EQ(pocmap.size(), c.pocs);
    EXPECT_EQ(stacksize_tab.count, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseLmdefFailure,
    ::testing::Values(
        FailureCase{nullptr, true, "Load module 'LMDEF' format error - no load module definition",
                    0},
        FailureCase{"\"lm Tool V1 LMPOC_alpha\"", true,
                    "Load module 'LMDEF' format failure in load module definition", 0},
        FailureCase{"\"lm 'T' V1 LMPOC_alpha\"", false,
                    "Load module 'LMDEF' format error: no OSE_LM_STACK_SIZES defined", 1}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
        // The event's words after "Load module 'LMDEF' format ".
        const std::string event = info.param.event;
        std::string name;
        for (char c : event.substr(event.find("format ") + 7))
            if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        return name;
    });

}  // namespace
