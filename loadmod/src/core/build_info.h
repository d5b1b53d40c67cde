// The build-information event and the revision-keyword stripping it uses.
#pragma once

// "$Keyword: value $" gives "value"; null gives "[N/A]"; text without "$",
// ":" and a blank in that order comes back unchanged. The result lives in a
// buffer of the function that the next call reuses.
const char* strip_rcs(const char* text);
void generate_build_info_event();
