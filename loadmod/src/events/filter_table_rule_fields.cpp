// What a rule row says: whether its criteria are consistent, how its fields
// apply to a rule, and the summary text built from the row itself.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "loadmod/src/events/filter_table.h"
#include "loadmod/src/events/severity.h"

namespace {

// Decides whether a rule row may be applied, writes its fields into a FilterRule and renders the
// row as summary text. One rule governs both checks: either matchAll is set and there is no
// criterion, or matchAll is clear and there is at least one. The create check counts an absent
// field as unset, while the modify check falls back on the rule's present value. Copying repeats
// neither check, so callers run the matching one first. The summary uses the row alone and never
// looks at a stored rule.
bool criterion_set(std::uint32_t vswitch, std::uint32_t vrouter, bool subsystems, bool events,
                   std::uint32_t level) {
    return vswitch != smf_NamedIndex_t::NO_INDEX || vrouter != smf_NamedIndex_t::NO_INDEX ||
           subsystems || events || level != FILTER_ALL_LEVELS;
}

bool consistent(bool matchAll, bool anyCriterion) {
    return matchAll ? !anyCriterion : anyCriterion;
}

// The summary passes the result to strcmp and appends it to a string, and neither accepts a null
// pointer.
const char* name_or_empty(const smf_NamedIndex_t& n) {
    return n.name() != nullptr ? n.name() : "";
}

// Turns the comma after the last entry into the separating space: "subsystem=a,b," becomes
// "subsystem=a,b ".
void close_list(std::string& text) {
    if (!text.empty() && text.back() == ',') text.pop_back();
    text += ' ';
}

}  // namespace

// Reads the whole text as hexadecimal, so "2000a" gives 0x2000a. Empty text fails because end
// stays at start, "2000ag" because end stops at the g, and "100000000" because it is one above the
// 32-bit maximum. On failure id keeps its old value.
bool filter_parse_event_id(const std::string& text, std::uint32_t& id) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtoull sets errno only on failure, so a value left by an earlier call would look like an
    // error here.
    errno = 0;
    const unsigned long long value = std::strtoull(start, &end, 16);
    // 32 bits wide, as the identifier is, whatever the width of long.
    if (errno == ERANGE || errno == EINVAL || end == start || *end != '\0' ||
        value > 0xFFFFFFFFull) {
        return false;
    }
    id = static_cast<std::uint32_t>(value);
    return true;
}

bool filterProfileRuleTable::field_combo_ok_create() const {
    const bool all = has_matchAll() && matchAll;
    const bool any =
        criterion_set(has_vSwitch() ? vSwitch.index : smf_NamedIndex_t::NO_INDEX,
                      has_vRouter() ? vRouter.index : smf_NamedIndex_t::NO_INDEX,
                      has_subsystems() && !subsystems.empty(), has_eventIds() && !eventIds.empty(),
                      has_level() ? static_cast<std::uint32_t>(level) : FILTER_ALL_LEVELS);
    return consistent(all, any);
}

// Judges the rule as it would be after the change, without touching it. With a switch in the rule
// and only matchAll in the row, the switch still counts and the result is false.
bool filterProfileRuleTable::field_combo_ok_modify(const FilterRule* rule) const {
    const bool all = has_matchAll() ? matchAll : rule->matchAll;
    const bool any =
        criterion_set(has_vSwitch() ? vSwitch.index : rule->vSwitch.index,
                      has_vRouter() ? vRouter.index : rule->vRouter.index,
                      has_subsystems() ? !subsystems.empty() : !rule->subsystems.empty(),
                      has_eventIds() ? !eventIds.empty() : !rule->eventIds.empty(),
                      has_level() ? static_cast<std::uint32_t>(level) : rule->level);
    return consistent(all, any);
}

void filterProfileRuleTable::copy_fields_to_filter_rule(FilterRule* rule) const {
    if (has_matchAll()) rule->matchAll = matchAll;
    // An index of "any" leaves an existing switch or router criterion alone.
    if (has_vSwitch() && vSwitch.index != smf_NamedIndex_t::NO_INDEX) {
        rule->vSwitch = vSwitch;
        rule->criteria |= FILTER_CRIT_VSWITCH;
    }
    if (has_vRouter() && vRouter.index != smf_NamedIndex_t::NO_INDEX) {
        rule->vRouter = vRouter;
        rule->criteria |= FILTER_CRIT_VROUTER;
    }
    if (has_subsystems()) {
        rule->subsystems = subsystems;
        if (subsystems.empty()) {
            rule->criteria &= ~std::uint32_t{FILTER_CRIT_SUBSYSTEM};
        } else {
            rule->criteria |= FILTER_CRIT_SUBSYSTEM;
        }
    }
    if (has_eventIds()) {
        // The row's list replaces the old one. Entries that do not parse are left out silently, so
        // a caller that wants them refused has to check beforehand.
        rule->eventIds.clear();
        if (eventIds.empty()) {
            rule->criteria &= ~std::uint32_t{FILTER_CRIT_EVENT};
        } else {
            rule->criteria |= FILTER_CRIT_EVENT;
            for (const std::string& text : eventIds) {
                std::uint32_t id = 0;
                if (filter_parse_event_id(text, id)) rule->eventIds.push_back({id});
            }
        }
    }
    if (has_level()) {
        rule->level = static_cast<std::uint32_t>(level);
        rule->criteria |= FILTER_CRIT_LEVEL;
    }
    if (has_action()) rule->action = static_cast<FilterAction>(action);
}

void filterProfileRuleTable::calculate_summary_field() {
    std::string text;
    if (has_vSwitch() && std::strcmp(name_or_empty(vSwitch), "All") != 0) {
        text += "vSwitch=";
        text += name_or_empty(vSwitch);
        text += ' ';
    }
    if (has_vRouter() && std::strcmp(name_or_empty(vRouter), "All") != 0) {
        text += "vRouter=";
        text += name_or_empty(vRouter);
        text += ' ';
    }
    if (has_subsystems() && !subsystems.empty()) {
        text += "subsystem=";
        for (const smf_NamedIndex_t& s : subsystems) {
            text += name_or_empty(s);
            text += ',';
        }
        close_list(text);
    }
    if (has_eventIds() && !eventIds.empty()) {
        text += "event=";
        for (const std::string& e : eventIds) {
            text += e;
            text += ',';
        }
        close_list(text);
    }
    if (has_level() && static_cast<std::uint32_t>(level) != FILTER_ALL_LEVELS) {
        text += "level";
        // Only a present accept action gives ">="; a row without an action reads "<=" like a
        // reject.
        text += has_action() && action == FILTER_ACCEPT ? ">=" : "<=";
        text += evt_severity_name(static_cast<std::uint32_t>(level));
        text += ' ';
    }
    // Comes last so that "all" replaces whatever the other fields have added.
    if (has_matchAll() && matchAll) text = "all";
    set_summary(text);
}
