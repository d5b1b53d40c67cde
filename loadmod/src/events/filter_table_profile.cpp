// Row operations of the profile table.
#include "loadmod/src/events/filter_table.h"

filterProfileTable* filterProfile = nullptr;

smf_err filterProfileTable::create_imp() {
    if (!has_profile()) return SMF_ERR_DECODE;
    if (master_profile_list == nullptr) return SMF_ERR_NO_MEMORY;
    if (master_profile_list->find(profile) != master_profile_list->end()) return SMF_OK;
    // The map's node is allocated while filtering may be looking at the map.
    FilterModelWrite whole;
    master_profile_list->try_emplace(profile, profile);
    return SMF_OK;
}

smf_err filterProfileTable::modify_imp() {
    return SMF_OK;  // the description does not take part in filtering
}

smf_err filterProfileTable::remove_imp() {
    if (!has_profile()) return SMF_ERR_DECODE;
    if (master_profile_list == nullptr) return SMF_ERR_NO_ROW;
    const auto it = master_profile_list->find(profile);
    if (it == master_profile_list->end()) return SMF_ERR_NO_ROW;
    FilterModelWrite whole;
    it->second.remove_all_rules();
    master_profile_list->erase(it);
    return SMF_OK;
}
