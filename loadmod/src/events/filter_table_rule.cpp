// Row operations of the rule table.
#include <new>

#include "loadmod/src/events/filter_setup_rows.h"
#include "loadmod/src/events/filter_table.h"
#include "smf/tlvlib/smf_signal.h"
#include "utils/src/debuglog/dbgprintf.h"

// Applies rule rows to the local filter model and sends rule deletions to the management database.
// create_imp and modify_imp check the row first, then change the model under FilterModelWrite so
// that filtering never sees a half-written rule, and finally put the rule's summary back into the
// row. A refusal leaves its reason in reply and in the response. In the application manager, a
// rule that names an unknown profile has that profile created first. The single filterProfileRule
// object serves as the working row, so each user clears it before filling it.
filterProfileRuleTable* filterProfileRule = nullptr;

namespace {

FilterProfile* find_profile(const smf_NamedIndex_t& key) {
    if (master_profile_list == nullptr) return nullptr;
    const auto it = master_profile_list->find(key);
    return it != master_profile_list->end() ? &it->second : nullptr;
}

bool valid_action(int action) {
    return action == FILTER_ACCEPT || action == FILTER_REJECT;
}

// The application manager creates a profile that a rule names before the
// rule itself, in the database and here.
void create_missing_profile(const smf_NamedIndex_t& key) {
    if (filterProfile == nullptr) return;
    filterProfile->clearKeys();
    filterProfile->clearValues();
    // A key without a number is completed from the broker, so that the profile gets the same mask
    // bit in every load module; a key that already has one is kept.
    smf_NamedIndex_t numbered = key;
    if (key.index == smf_NamedIndex_t::NO_INDEX && key.name() != nullptr)
        filter_profile_key(key.name(), numbered);
    filterProfile->set_profile(numbered);
    filterProfile->set_description("");
    filterProfile->create(EM_DEFAULT_SUBREALM);
    filterProfile->create_imp();
}

}  // namespace

void filterProfileRuleTable::clear_row() {
    present_.clear();
    failed_.clear();
    reply = {};
}

void filterProfileRuleTable::refuse(std::uint8_t reason) {
    reply.status = FILTER_REPLY_REFUSED;
    // The reason sits in the top byte, so FILTER_REASON_VALUE (2) becomes 0x02000000.
    reply.reason = std::uint32_t{reason} << 24;
    reject(FILTER_REPLY_REFUSED, reason);
}

bool filterProfileRuleTable::replayedRow() const {
    const ose::SIGNAL* request = currentRequest();
    // With no request at hand the row counts as not replayed.
    return request != nullptr && (smf_hdr(request)->flags & SMF_FLAG_REPLAY) != 0;
}

smf_err filterProfileRuleTable::create_imp() {
    dbgprintf("filterProfileRuleTable::create_imp called\n");
    reply = {};
    if (!has_ruleNumber() || !has_profile() || !has_action()) return SMF_ERR_DECODE;
    if (!valid_action(action)) {
        failed_.set(action_field);
        refuse(FILTER_REASON_VALUE);
        return SMF_ERR_DECODE;
    }
    if (!field_combo_ok_create()) {
        refuse(FILTER_REASON_COMBINATION);
        return SMF_ERR_UNSUPPORTED;
    }
    // The whole list is checked before the model is touched, so one bad identifier refuses the row
    // and no rule is left behind.
    if (has_eventIds() && !eventIds.empty()) {
        dbgprintf("list size = %d\n", static_cast<int>(eventIds.size()));
        for (const std::string& text : eventIds) {
            std::uint32_t id = 0;
            if (filter_parse_event_id(text, id)) continue;
            dbgprintf("filterProfileRuleTable::create_imp: Invalid event id list. Process ID %x\n",
                      static_cast<unsigned>(ose::current_process()));
            failed_.set(eventIds_field);
            refuse(FILTER_REASON_VALUE);
            return SMF_ERR_DECODE;
        }
    }
    FilterProfile* owner = find_profile(profile);
    if (owner == nullptr) {
        // Other load modules never create a profile on their own; the rule is turned down until
        // the profile's row has arrived.
        if (!is_lm_app_mgr()) return SMF_ERR_NO_ROW;
        create_missing_profile(profile);
        owner = find_profile(profile);
        if (owner == nullptr) return SMF_ERR_NO_ROW;
    }
    if (owner->is_duplicate_rule(ruleNumber)) {
        // A replay may repeat a rule that is already here, so it succeeds without adding a second
        // copy.
        if (replayedRow()) return SMF_OK;
        dbgprintf("filterProfileRuleTable::create_imp() duplicate row detected\n");
    }
    // Built whole before filtering can see it.
    auto* rule = new (std::nothrow)
        FilterRule(static_cast<int>(ruleNumber), static_cast<FilterAction>(action));
    if (rule == nullptr) return SMF_ERR_NO_MEMORY;
    copy_fields_to_filter_rule(rule);
    {
        FilterModelWrite whole;
        owner->add_rule(rule);
    }
    std::string text;
    rule->calculate_summary(text);
    set_summary(text);
    return SMF_OK;
}

smf_err filterProfileRuleTable::modify_imp() {
    reply = {};
    FilterProfile* owner = has_profile() ? find_profile(profile) : nullptr;
    if (owner == nullptr) return SMF_ERR_NO_ROW;
    FilterRule* rule = owner->get_rule(ruleNumber);
    if (rule == nullptr) return SMF_ERR_NO_ROW;
    // A modify may leave the action out, in which case the rule keeps its present one.
    if (has_action() && !valid_action(action)) {
        failed_.set(action_field);
        refuse(FILTER_REASON_VALUE);
        return SMF_ERR_DECODE;
    }
    // Checked together with the live rule, because absent fields keep its values: a row that only
    // sets matchAll on a rule with a level is refused.
    if (!field_combo_ok_modify(rule)) {
        refuse(FILTER_REASON_COMBINATION);
        return SMF_ERR_UNSUPPORTED;
    }
    {
        // The rule is live: filtering waits until every field is copied.
        FilterModelWrite whole;
        copy_fields_to_filter_rule(rule);
    }
    std::string text;
    rule->calculate_summary(text);
    set_summary(text);
    return SMF_OK;
}

smf_err filterProfileRuleTable::remove_imp() {
    if (!has_profile()) return SMF_ERR_DECODE;
    FilterProfile* owner = find_profile(profile);
    if (owner == nullptr) return SMF_ERR_NO_ROW;
    FilterModelWrite whole;
    return owner->remove_rule(ruleNumber);
}

void filter_table_remove_rule_row(const FilterProfile& owner, const FilterRule& rule) {
    filterProfileRuleTable* table = filterProfileRule;
    if (table == nullptr) return;
    table->clear_row();
    smf_NamedIndex_t key;
    if (!key.setName(owner.name)) return;
    // The number comes from the profile, so no resolve through the broker is needed here.
    key.index = owner.number;
    table->set_profile(key);
    table->set_ruleNumber(rule.number);
    table->remove(EM_DEFAULT_SUBREALM);
}
