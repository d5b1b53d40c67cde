// Bringing the event-filter tables up in the VUDE process, and seeding the
// appliance-wide filter configuration in the application-manager load module.
#pragma once

class em_Lib;

// Creates the profile set and the three filter tables on the library
// instance `emh`, registers and replays them (the configuration row last,
// with 0xA19 to this process when its replay has finished). Any failure ends
// the calling process.
void init_event_filters(em_Lib* emh);

// On 0xA19, in the application-manager load module only: the profiles and
// rules of the configuration file, and the four default profiles with their
// rules while the configuration row does not report them.
void vude_event_create_default_filters();
