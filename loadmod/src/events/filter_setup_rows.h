// Helpers shared by the seeding steps.
#pragma once

#include "smf/src/embmgt/buffer/smf_namedindex.h"

// The key of a profile the load module creates itself: its name, and the
// number the broker keeps for that name (0xFFFFFFFF when it cannot say).
// False when the name cannot be stored.
bool filter_profile_key(const char* name, smf_NamedIndex_t& key);
