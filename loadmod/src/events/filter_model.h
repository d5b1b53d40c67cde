// The local copy of the event-filter configuration: named profiles, each an
// ordered list of rules, and the matching that decides which profiles take
// an event. Changed only by the filter tables (VUDE process); read by every
// process that generates events.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "loadmod/src/events/severity.h"
#include "platform/ose.h"
#include "smf/src/embmgt/buffer/smf_namedindex.h"

enum FilterAction : std::uint32_t { FILTER_ACCEPT = 1, FILTER_REJECT = 2 };
// Result of one rule that does not match.
inline constexpr int FILTER_NO_MATCH = 3;
// remove_rule of a number the profile does not hold.
inline constexpr int FILTER_NO_SUCH_RULE = 37;

enum : std::uint32_t {
    FILTER_CRIT_SUBSYSTEM = 0x01,
    FILTER_CRIT_EVENT = 0x02,
    FILTER_CRIT_VSWITCH = 0x04,
    FILTER_CRIT_VROUTER = 0x08,
    FILTER_CRIT_LEVEL = 0x10,
};
inline constexpr std::uint32_t FILTER_ALL_LEVELS = 8;

struct EventIdSpec {
    std::uint32_t id;
};

class FilterRule {
  public:
    FilterRule(int number, FilterAction act);
    ~FilterRule() = default;
    FilterRule(const FilterRule&) = delete;
    FilterRule& operator=(const FilterRule&) = delete;

    // The action when the rule matches, else FILTER_NO_MATCH.
    int filter(std::uint32_t id, unsigned char subscriber, unsigned char realm,
               std::uint32_t severity) const;
    // Appends the rule's summary to `text` ("all" replaces it for matchAll).
    void calculate_summary(std::string& text) const;

    std::uint32_t number;
    std::uint32_t criteria = 0;
    bool matchAll = false;
    FilterAction action;
    std::list<smf_NamedIndex_t> subsystems;  // component << 16
    std::list<EventIdSpec> eventIds;
    smf_NamedIndex_t vSwitch;
    smf_NamedIndex_t vRouter;
    std::uint32_t level = FILTER_ALL_LEVELS;
};

// Rule A before rule B when its number is smaller.
struct RuleSort {
    bool operator()(const FilterRule* a, const FilterRule* b) const {
        return a->number < b->number;
    }
};

class FilterProfile;
// Called by remove_all_rules in the application-manager load module to
// remove the rule's row from the management database; set by the rule table.
using FilterRuleRowRemover = void (*)(const FilterProfile& profile, const FilterRule& rule);
extern FilterRuleRowRemover filter_rule_row_remover;

class FilterProfile {
  public:
    explicit FilterProfile(const smf_NamedIndex_t& key);
    ~FilterProfile();
    FilterProfile(const FilterProfile&) = delete;
    FilterProfile& operator=(const FilterProfile&) = delete;

    // Takes ownership; the list stays sorted (stable for equal numbers).
    void add_rule(FilterRule* rule);
    // 0, or FILTER_NO_SUCH_RULE.
    int remove_rule(std::uint32_t number);
    int remove_all_rules();
    FilterRule* get_rule(std::uint32_t number) const;
    bool is_duplicate_rule(std::uint32_t number) const;
    // The first rule that matches decides; none: rejected.
    bool filter(std::uint32_t id, unsigned char subscriber, unsigned char realm,
                std::uint32_t severity) const;

    std::uint32_t number;
    std::list<FilterRule*> rules;
    char name[100];
};

using FilterProfileMap = std::map<smf_NamedIndex_t, FilterProfile>;
// Null until the filter tables are set up.
extern FilterProfileMap* master_profile_list;

// Runs every profile; `mask` gets bit n for each accepting profile numbered
// n < 64. No profiles at all: every bit, true.
bool filter_event(std::uint32_t id, unsigned char subscriber, unsigned char realm,
                  std::uint32_t severity, std::uint64_t& mask);
// The same for a received event signal; false for one shorter than the
// event header.
bool filter_event_sig(ose::SIGNAL* sig, std::uint64_t& mask);

// True in the application-manager load module ("OSE_LM_IDENTITY" of the
// caller's block is "appMgr").
bool is_lm_app_mgr();

// Held by the VUDE process around a change of the model that makes kernel
// calls half-way (allocations of names, for example): filtering in other
// processes waits until the change is complete. Nests.
class FilterModelWrite {
  public:
    FilterModelWrite();
    ~FilterModelWrite();
    FilterModelWrite(const FilterModelWrite&) = delete;
    FilterModelWrite& operator=(const FilterModelWrite&) = delete;
};
