// Matching one rule and describing it.
#include <cstring>

#include "loadmod/src/events/filter_model.h"
#include "utils/src/format/format.h"

namespace {

const char* name_or_empty(const smf_NamedIndex_t& n) {
    return n.name() != nullptr ? n.name() : "";
}

// "All" is the name the constructor gives both contexts; an empty or missing name does not count
// as all.
bool is_all(const smf_NamedIndex_t& n) {
    return std::strcmp(name_or_empty(n), "All") == 0;
}

// Drops the last "," and adds the blank that ends a piece.
void close_list(std::string& text) {
    // Removes a single comma, so an empty last name still leaves the comma before it.
    if (!text.empty() && text.back() == ',') text.pop_back();
    text += ' ';
}

}  // namespace

// A negative number wraps to a large unsigned one and therefore sorts behind the ordinary rules.
FilterRule::FilterRule(int n, FilterAction act)
    : number(static_cast<std::uint32_t>(n)), action(act) {
    vSwitch.setName("All");
    vSwitch.index = smf_NamedIndex_t::NO_INDEX;
    vRouter.setName("All");
    vRouter.index = smf_NamedIndex_t::NO_INDEX;
}

// Each criterion whose bit is set must hold, and the first that fails ends the match. With no bits
// set, the rule matches every event.
int FilterRule::filter(std::uint32_t id, unsigned char subscriber, unsigned char realm,
                       std::uint32_t severity) const {
    if (matchAll) return action;
    if ((criteria & FILTER_CRIT_SUBSYSTEM) != 0) {
        bool found = false;
        for (const auto& s : subsystems) {
            // Drops the event's low 16 bits: 0x2000A becomes 0x20000. An empty list matches
            // nothing.
            if (s.index == (id & 0xFFFF0000u)) {
                found = true;
                break;
            }
        }
        if (!found) return FILTER_NO_MATCH;
    }
    if ((criteria & FILTER_CRIT_EVENT) != 0) {
        bool found = false;
        for (const auto& e : eventIds) {
            if (e.id == id) {
                found = true;
                break;
            }
        }
        if (!found) return FILTER_NO_MATCH;
    }
    // The subscriber is an unsigned char, so an index above 255 never matches.
    if ((criteria & FILTER_CRIT_VSWITCH) != 0 && vSwitch.index != subscriber)
        return FILTER_NO_MATCH;
    if ((criteria & FILTER_CRIT_VROUTER) != 0 && vRouter.index != realm) return FILTER_NO_MATCH;
    if ((criteria & FILTER_CRIT_LEVEL) != 0) {
        if (level == FILTER_ALL_LEVELS) return action;
        // Smaller numbers are more severe. At level 4, accept takes 0 to 4 and reject takes 4 and
        // up; anything else is left to the profile's next rule.
        if (action == FILTER_ACCEPT && severity <= level) return FILTER_ACCEPT;
        if (action == FILTER_REJECT && severity >= level) return FILTER_REJECT;
        return FILTER_NO_MATCH;
    }
    return action;
}

void FilterRule::calculate_summary(std::string& text) const {
    if (matchAll) {
        text = "all";
        return;
    }
    if (!is_all(vSwitch)) {
        text += "vSwitch=";
        text += name_or_empty(vSwitch);
        text += ' ';
    }
    if (!is_all(vRouter)) {
        text += "vRouter=";
        text += name_or_empty(vRouter);
        text += ' ';
    }
    if (!subsystems.empty()) {
        text += "subsystem=";
        for (const auto& s : subsystems) {
            text += name_or_empty(s);
            text += ',';
        }
        close_list(text);
    }
    if (!eventIds.empty()) {
        text += "event=";
        for (const auto& e : eventIds) {
            // Eight digits and the terminator need 9 bytes, so no id is cut.
            char hex[16];
            lm::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(e.id));
            text += hex;
            text += ',';
        }
        close_list(text);
    }
    if (level != FILTER_ALL_LEVELS) {
        text += "level";
        // The sign compares severity, not its number: accepting numbers up to the level reads as
        // ">=".
        text += action == FILTER_ACCEPT ? ">=" : "<=";
        text += evt_severity_name(level);
        text += ' ';
    }
}
