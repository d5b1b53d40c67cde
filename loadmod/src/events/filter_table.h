// The three management tables that carry the event-filter configuration:
// profiles, their rules and the configuration row. Their row operations,
// run in the VUDE process, apply each row to the local filter model.
#pragma once

#include <cstdint>
#include <string>

#include "loadmod/src/events/filter_model.h"
#include "smf/src/embmgt/status/embmgt_status_tables.h"

#define EM_TABLE_DEF "loadmod/src/events/filter_table_profile.tbl"
#include "smf/src/embmgt/framework/table_base.inc"
#define EM_TABLE_DEF "loadmod/src/events/filter_table_rule.tbl"
#include "smf/src/embmgt/framework/table_base.inc"
#define EM_TABLE_DEF "loadmod/src/events/filter_table_config.tbl"
#include "smf/src/embmgt/framework/table_base.inc"

// Reply status of a refused row and the reasons carried in the top byte of
// its reason word.
inline constexpr std::uint8_t FILTER_REPLY_REFUSED = 2;
inline constexpr std::uint8_t FILTER_REASON_COMBINATION = 1;
inline constexpr std::uint8_t FILTER_REASON_VALUE = 2;

// The reply a row operation leaves besides its result code. The framework
// carries it back to the broker in the response's question record (the
// status as its identifier, the reason as its rejection reason).
struct FilterRowReply {
    std::uint8_t status = 0;
    std::uint32_t reason = 0;  // reason << 24
};

class filterProfileTable : public filterProfileBaseTable, public em_LmAllocated {
  public:
    using filterProfileBaseTable::filterProfileBaseTable;
    smf_err create_imp() override;
    smf_err modify_imp() override;
    smf_err remove_imp() override;

    // Seeding in the application-manager load module.
    void create_default_profiles();
    void create_cfg_util_profiles();
};

class filterProfileRuleTable : public filterProfileRuleBaseTable, public em_LmAllocated {
  public:
    using filterProfileRuleBaseTable::filterProfileRuleBaseTable;
    smf_err create_imp() override;
    smf_err modify_imp() override;
    smf_err remove_imp() override;

    // Whether the row's effective criteria are consistent: matchAll with no
    // criterion, or at least one criterion without matchAll. Absent fields
    // take the defaults (create) or the rule's values (modify).
    bool field_combo_ok_create() const;
    bool field_combo_ok_modify(const FilterRule* rule) const;
    // Applies the row's present fields to `rule`.
    void copy_fields_to_filter_rule(FilterRule* rule) const;
    // The summary text built from the row's own present fields.
    void calculate_summary_field();

    // Seeding in the application-manager load module.
    void create_default_profile_rules();
    void create_cfg_util_rules();

    // Empties the row: no field present or failed, no reply.
    void clear_row();

    FilterRowReply reply;

  private:
    // Marks the reply refused with `reason` and hands it to the response.
    void refuse(std::uint8_t reason);
    // The request being handled is a replayed row.
    bool replayedRow() const;
};

class eventFilterConfigTable : public eventFilterConfigBaseTable, public em_LmAllocated {
  public:
    using eventFilterConfigBaseTable::eventFilterConfigBaseTable;
    smf_err modify_imp() override;
};

// The instances, made by init_event_filters; null before.
extern filterProfileTable* filterProfile;
extern filterProfileRuleTable* filterProfileRule;
extern eventFilterConfigTable* filterConfig;

// An event identifier as hexadecimal text over its whole length, at most 32
// bits; false for anything else.
bool filter_parse_event_id(const std::string& text, std::uint32_t& id);

// Removes a rule's row from the management database (remove_all_rules in
// the application-manager load module): the rule table's keys set to the
// profile and rule number, removed with the default sub-realm.
void filter_table_remove_rule_row(const FilterProfile& profile, const FilterRule& rule);
