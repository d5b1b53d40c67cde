// The configuration row: learning that the default profiles exist.
#include "loadmod/src/events/delivery.h"
#include "loadmod/src/events/filter_table.h"

eventFilterConfigTable* filterConfig = nullptr;

smf_err eventFilterConfigTable::modify_imp() {
    if (has_defaultsCreated() && defaultsCreated) {
        default_filters_created = true;
        send_saved_early_events();
    }
    return SMF_OK;
}
