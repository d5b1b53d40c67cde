// Seeding in the application-manager load module: the profiles and rules
// listed in the board's configuration file, submitted at every start.
//
// An entry is a value of blank-separated fields. Every field given must be
// a whole number (a profile name of more than 64 characters or a field that
// is not a number rejects the entry rather than shifting the fields after
// it); fields missing at the end of a rule keep the previous rule's values.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loadmod/src/events/filter_setup_rows.h"
#include "loadmod/src/events/filter_table.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/oseUtil/cfg_util.h"

namespace {

constexpr std::size_t NAME_MAX_CHARS = 64;
constexpr std::uint32_t VALUE_ROOM = 256;

unsigned me() {
    return static_cast<unsigned>(ose::current_process());
}

// The entry `key` of the configuration file; false when there is none.
bool read_entry(const char* key, char (&value)[VALUE_ROOM]) {
    std::uint32_t length = VALUE_ROOM;
    return cfgUtilGetField(nullptr, key, value, &length) == CFG_UTIL_SUCCESS;
}

std::vector<std::string> fields_of(const char* value) {
    std::vector<std::string> out;
    const char* p = value;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0') return out;
        const char* start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
        out.emplace_back(start, p);
    }
}

bool to_int(const std::string& text, int base, long long low, long long high, long long& out) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, base);
    if (errno != 0 || end == s || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

void bad_entry(const char* step, const char* key, const char* value) {
    dbgprintf("VUDE[%x]: %s. %s ignored, bad value \"%s\"\n", me(), step, key, value);
}

// A rule entry's fields, carried from one entry to the next.
struct RuleEntry {
    std::string profile;
    long long number = 0;
    long long action = -1;  // none yet: an entry that gives none is skipped
    long long matchAll = -1;
    long long level = FILTER_ALL_LEVELS;
    long long eventId = 0;
};

// Reads the fields `value` gives into `e`; false (e unchanged) when one of
// them is not what its place needs.
bool parse_rule(const char* value, RuleEntry& e) {
    const std::vector<std::string> f = fields_of(value);
    if (f.empty() || f.size() > 6 || f[0].size() > NAME_MAX_CHARS) return false;
    RuleEntry next = e;
    next.profile = f[0];
    long long* const numbers[] = {&next.number, &next.action, &next.matchAll, &next.level,
                                  &next.eventId};
    for (std::size_t i = 1; i < f.size(); ++i) {
        const bool hex = i == 5;
        const long long low = hex ? 0 : -2147483648LL;
        const long long high = hex ? 0xFFFFFFFFLL : 2147483647LL;
        if (!to_int(f[i], hex ? 16 : 10, low, high, *numbers[i - 1])) return false;
    }
    e = next;
    return true;
}

}  // namespace

void filterProfileTable::create_cfg_util_profiles() {
    for (int n = 0;; ++n) {
        char key[32];
        std::snprintf(key, sizeof key, "FILTER_PROFILE_%d", n);
        char value[VALUE_ROOM];
        if (!read_entry(key, value)) return;  // the first gap ends the list
        const std::vector<std::string> f = fields_of(value);
        if (f.empty()) continue;
        long long index = 0;
        if (f.size() != 2 || f[0].size() > NAME_MAX_CHARS ||
            !to_int(f[1], 10, 0, 0x7FFFFFFF, index)) {
            bad_entry("create_cfg_util_profiles", key, value);
            continue;
        }
        present_.clear();
        failed_.clear();
        smf_NamedIndex_t name;
        if (!name.setName(f[0].c_str())) return;
        name.index = static_cast<std::uint32_t>(index);
        set_profile(name);
        set_description(key);
        const smf_err rc = create(0);
        if (rc != SMF_OK) {
            dbgprintf("VUDE[%x]: create_cfg_util_profiles. Create %s profile failed, %u\n", me(),
                      f[0].c_str(), static_cast<unsigned>(rc));
            continue;
        }
        dbgprintf("VUDE[%x]: create_cfg_util_profiles. Create %s profile succeeded\n", me(),
                  f[0].c_str());
        create_imp();
    }
}

void filterProfileRuleTable::create_cfg_util_rules() {
    RuleEntry e;
    for (int n = 0;; ++n) {
        char key[32];
        std::snprintf(key, sizeof key, "FILTER_RULE_%d", n);
        char value[VALUE_ROOM];
        if (!read_entry(key, value)) return;
        clear_row();
        if (fields_of(value).empty()) continue;
        if (!parse_rule(value, e)) {
            bad_entry("create_cfg_util_rules", key, value);
            continue;
        }
        smf_NamedIndex_t name;
        if (!name.setName(e.profile.c_str())) continue;
        set_profile(name);
        set_ruleNumber(static_cast<unsigned>(e.number));
        if (e.action == 0) {
            set_action(FILTER_REJECT);
        } else if (e.action == 1) {
            set_action(FILTER_ACCEPT);
        } else {
            continue;
        }
        if (e.matchAll == 0) {
            set_matchAll(false);
            const auto level = static_cast<std::uint32_t>(e.level);
            set_level(static_cast<int>(level > 7 ? FILTER_ALL_LEVELS : level));
            if (e.eventId != 0) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(e.eventId));
                set_eventIds({hex});
            }
        } else if (e.matchAll == 1) {
            set_matchAll(true);
        }
        calculate_summary_field();
        const smf_err rc = create(0);
        if (rc != SMF_OK) {
            dbgprintf("VUDE[%x]: create_cfg_util_rules. Create %s rule %d failed, %u\n", me(),
                      e.profile.c_str(), static_cast<int>(e.number), static_cast<unsigned>(rc));
        } else {
            dbgprintf("create_cfg_util_rules. Calling create_imp. %s %d\n", e.profile.c_str(),
                      static_cast<int>(e.number));
            const smf_err local = create_imp();
            dbgprintf("create_cfg_util_rules. create_imp returned %x\n",
                      static_cast<unsigned>(local));
        }
    }
}
