// Seeding in the application-manager load module: the four default
// profiles with their two rules each, and the configuration row that says
// they exist.
#include "loadmod/src/events/delivery.h"
#include "loadmod/src/events/filter_setup.h"
#include "loadmod/src/events/filter_setup_rows.h"
#include "loadmod/src/events/filter_table.h"
#include "smf/src/embmgt/plain/em_plain.h"
#include "utils/src/debuglog/dbgprintf.h"

namespace {

// Seeds the four built-in profiles and their eight rules into the management database and the
// local filter model, and builds profile keys that carry the broker's number.
// vude_event_create_default_filters drives the work: it reads the configuration row, adds the
// configuration-file entries, and stops there if the row already says that the defaults were
// created. Otherwise it creates profiles before rules, because a rule is attached to a profile,
// and then stores the flag. A default row goes to the broker with create and, if that succeeds,
// into the local model with create_imp, which works from the same table fields.
struct DefaultProfile {
    const char* name;
    const char* description;
};
constexpr DefaultProfile default_profiles[] = {
    {"defaultSyslog", "default syslog filter"},
    {"defaultTrapd", "default trapd filter"},
    {"defaultLog", "default log filter"},
    {"defaultFile", "default filter for saving to file"},
};

constexpr int NO_LEVEL = -1;
struct DefaultRule {
    const char* profile;
    unsigned number;
    int action;
    bool matchAll;
    int level;  // NO_LEVEL: not in the row
};
// The lower-numbered reject rule has to win over the match-all accept rule. With level 4,
// defaultTrapd drops severity 4 through rule 90, while severity 3 falls through to rule 100 and is
// accepted.
constexpr DefaultRule default_rules[] = {
    {"defaultSyslog", 90, FILTER_REJECT, false, 7},
    {"defaultSyslog", 100, FILTER_ACCEPT, true, NO_LEVEL},
    {"defaultTrapd", 90, FILTER_REJECT, false, 4},
    {"defaultTrapd", 100, FILTER_ACCEPT, true, NO_LEVEL},
    {"defaultLog", 90, FILTER_REJECT, false, 7},
    {"defaultLog", 100, FILTER_ACCEPT, true, NO_LEVEL},
    {"defaultFile", 130, FILTER_REJECT, false, 4},
    {"defaultFile", 200, FILTER_ACCEPT, true, NO_LEVEL},
};

unsigned me() {
    return static_cast<unsigned>(ose::current_process());
}

}  // namespace

bool filter_profile_key(const char* name, smf_NamedIndex_t& key) {
    if (!key.setName(name)) return false;
    // A key without a number is still usable, so a missing table, an absent broker or a failed
    // resolve leaves NO_INDEX in place and the function returns true.
    key.index = smf_NamedIndex_t::NO_INDEX;
    // The broker keeps one number per profile name across restarts, so every
    // load module gives the profile the same bit of an event's mask.
    if (filterProfile != nullptr) {
        const ose::PROCESS broker = em_getBrokerPid(filterProfile->library());
        std::uint32_t index = smf_NamedIndex_t::NO_INDEX;
        if (broker != 0 &&
            em_resolveName(broker, filterProfile->props()->name, name, 0, &index) == SMF_OK) {
            key.index = index;
        }
    }
    return true;
}

void filterProfileTable::create_default_profiles() {
    for (const DefaultProfile& d : default_profiles) {
        present_.clear();
        failed_.clear();
        smf_NamedIndex_t key;
        if (!filter_profile_key(d.name, key)) return;  // no memory for the names
        set_profile(key);
        set_description(d.description);
        const smf_err rc = create(0);
        if (rc != SMF_OK) {
            dbgprintf("VUDE[%x]: create_default_profiles. Create %s profile failed, %u\n", me(),
                      d.name, static_cast<unsigned>(rc));
            continue;
        }
        dbgprintf("VUDE[%x]: create_default_profiles. Create %s profile succeeded\n", me(), d.name);
        create_imp();
    }
}

void filterProfileRuleTable::create_default_profile_rules() {
    for (const DefaultRule& d : default_rules) {
        clear_row();
        smf_NamedIndex_t key;
        if (key.setName(d.profile)) set_profile(key);
        set_ruleNumber(d.number);
        set_action(d.action);
        set_matchAll(d.matchAll);
        // A match-all rule must have no criterion, so its level stays absent rather than being
        // sent as -1.
        if (d.level != NO_LEVEL) set_level(d.level);
        // Has to come before create, so that the summary travels in the row; level 7 on a reject
        // rule gives "level<=debug ".
        calculate_summary_field();
        const smf_err rc = create(0);
        if (rc != SMF_OK) {
            dbgprintf("VUDE[%x]: create_default_profile_rules. Create %s rule %u failed, %u\n",
                      me(), d.profile, d.number, static_cast<unsigned>(rc));
            return;
        }
        create_imp();
    }
}

void vude_event_create_default_filters() {
    if (filterProfile == nullptr || filterProfileRule == nullptr || filterConfig == nullptr ||
        !is_lm_app_mgr()) {
        return;
    }
    filterConfig->present().clear();
    filterConfig->failed().clear();
    const smf_err rc = filterConfig->get(EM_DEFAULT_SUBREALM);
    // A store that never held the row has not seen the defaults either.
    if (rc == SMF_ERR_NO_ROW) {
        filterConfig->present().clear();
    } else if (rc != SMF_OK) {
        // After any other error it is unknown whether the defaults exist, so nothing is created.
        return;
    }
    // Runs ahead of the flag check, so file entries are applied even when the defaults already
    // exist.
    filterProfile->create_cfg_util_profiles();
    filterProfileRule->create_cfg_util_rules();
    if (filterConfig->has_defaultsCreated() && filterConfig->defaultsCreated) return;

    filterProfile->create_default_profiles();
    filterProfileRule->create_default_profile_rules();
    default_filters_created = true;
    // Drops the fields left by the get, so the modify carries defaultsCreated alone.
    filterConfig->present().clear();
    filterConfig->set_defaultsCreated(true);
    filterConfig->modify(EM_DEFAULT_SUBREALM);
}
