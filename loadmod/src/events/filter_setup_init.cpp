// The filter tables' start in every load module.
#include <new>

#include "loadmod/src/events/filter_setup.h"
#include "loadmod/src/events/filter_table.h"
#include "loadmod/src/events/record.h"
#include "loadmod/src/memory/nalloc.h"
#include "utils/src/debuglog/dbgprintf.h"

namespace {

// Subscriber/realm word of the filter tables: any realm.
constexpr std::uint32_t FILTER_SUBREALM = 0xFE00;

[[noreturn]] void end_vude() {
    ose::kill_proc(ose::current_process());
    for (;;) ose::delay(1000);  // not reached: the kill ends this process
}

void out_of_heap() {
    dbgprintf("VUDE: init_event_filters() out of heap memory\n");
    end_vude();
}

void check(smf_err rc, const char* format) {
    if (rc == SMF_OK) return;
    dbgprintf(format, static_cast<unsigned>(rc));
    end_vude();
}

}  // namespace

void init_event_filters(em_Lib* emh) {
    if (emh == nullptr) out_of_heap();  // em_Init found no memory for the instance
    if (master_profile_list == nullptr) master_profile_list = new (std::nothrow) FilterProfileMap;
    const em_RegType_t regType = is_lm_app_mgr() ? 0 : 1;
    ose::SIGNAL* noInitDone = nullptr;

    filterProfile = new filterProfileTable(emh, regType, FILTER_SUBREALM);
    if (filterProfile == nullptr) out_of_heap();
    check(filterProfile->registerRows(),
          "VUDE: Error registering rows filterProfile, error = 0x%x\n");
    check(filterProfile->replay(&noInitDone),
          "VUDE: Error replaying rows filterProfile, error = 0x%x\n");

    filterProfileRule = new filterProfileRuleTable(emh, regType, FILTER_SUBREALM);
    if (filterProfileRule == nullptr) out_of_heap();
    check(filterProfileRule->registerRows(),
          "VUDE: Error registering rows filterProfileRule, error = 0x%x\n");
    check(filterProfileRule->replay(&noInitDone),
          "VUDE: Error replaying rows filterProfileRule, error = 0x%x\n");
    filter_rule_row_remover = filter_table_remove_rule_row;

    filterConfig = new eventFilterConfigTable(emh, regType, FILTER_SUBREALM);
    if (filterConfig == nullptr) out_of_heap();
    check(filterConfig->registerRows(),
          "VUDE: Error registering rows eventFilterConfig, error = 0x%x\n");
    // Without the signal the replay still runs, but nobody learns its end.
    ose::SIGNAL* done = nalloc(4, EVT_FILTERS_REPLAYED);
    check(filterConfig->replay(&done),
          "VUDE: Error replaying rows eventFilterConnfig, error = 0x%x\n");
}
