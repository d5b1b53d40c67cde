// Profiles and their rule lists.
#include "loadmod/src/events/filter_model.h"
#include "utils/src/strings/strutil.h"

FilterRuleRowRemover filter_rule_row_remover = nullptr;

FilterProfile::FilterProfile(const smf_NamedIndex_t& key) : number(key.index) {
    lm::strlcpy(name, key.name() != nullptr ? key.name() : "", sizeof name);
}

FilterProfile::~FilterProfile() {
    for (FilterRule* r : rules) delete r;
}

void FilterProfile::add_rule(FilterRule* rule) {
    rules.push_back(rule);
    rules.sort(RuleSort{});  // std::list::sort is stable
}

int FilterProfile::remove_rule(std::uint32_t n) {
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if ((*it)->number != n) continue;
        FilterRule* r = *it;
        rules.erase(it);  // unlinked before it goes, so no filter sees it dying
        delete r;
        return 0;
    }
    return FILTER_NO_SUCH_RULE;
}

int FilterProfile::remove_all_rules() {
    const bool app_mgr = filter_rule_row_remover != nullptr && is_lm_app_mgr();
    // Removing the rows makes kernel calls between the rules: filtering waits
    // until the profile is empty rather than see it half cleared.
    FilterModelWrite whole;
    for (auto it = rules.begin(); it != rules.end();) {
        FilterRule* r = *it;
        if (app_mgr) filter_rule_row_remover(*this, *r);
        it = rules.erase(it);
        delete r;
    }
    return 0;
}

FilterRule* FilterProfile::get_rule(std::uint32_t n) const {
    for (FilterRule* r : rules) {
        if (r->number == n) return r;
    }
    return nullptr;
}

bool FilterProfile::is_duplicate_rule(std::uint32_t n) const {
    return get_rule(n) != nullptr;
}

bool FilterProfile::filter(std::uint32_t id, unsigned char subscriber, unsigned char realm,
                           std::uint32_t severity) const {
    for (const FilterRule* r : rules) {
        const int result = r->filter(id, subscriber, realm, severity);
        if (result != FILTER_NO_MATCH) return result == FILTER_ACCEPT;
    }
    return false;
}
