// The NTC files of the modpak image: the tool's help texts.
#pragma once

#include <cstddef>

// Writes the configuration line "VUDE_NTCFILES=...\n" that lists the
// records by their link-time numbers (each relocates to its record by the
// anchor's offset) into `out`; returns its length, or 0 (nothing written)
// when it does not fit in `room`.
std::size_t modpak_ntc_files_key(char* out, std::size_t room);
