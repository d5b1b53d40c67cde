// The load module's list of NTC files: built from the image's records once a
// parser is known, in an order where each file follows the file it imports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "loadmod/src/core/ntc_file.h"

using NtcList = std::vector<const NTCFile*>;

// The module-wide list VUDE serves.
extern NtcList& ntc_list;
// Size of a list answer buffer and the entries that fit one.
extern std::uint32_t ntc_reply_size;
extern std::uint32_t ntc_entries_per_reply;

// The file whose name is exactly the `length` characters at `name`, or null.
const NTCFile* find_ntc(const NtcList& list, const char* name, std::size_t length);
// The name of the file's first import tag (<ntc file="NAME">), bounded by
// the file's bytes; false when it has none or the tag is not closed.
bool ntc_import_name(const NTCFile* file, const char** name, std::size_t* length);
// Appends to `into` the files of `local` that `file` imports, directly or
// through them, each after its own imports and only when not yet in `into`.
// An import cycle is cut where it comes back to a file being placed.
void prepend_imported_ntc(const NtcList& local, const NTCFile* file, NtcList& into);
// Reads "VUDE_NTCFILES" of the caller's block (record numbers, each plus the
// relocation offset), announces the files with the ARGV text and the slot,
// and adds them to ntc_list; sizes the list answers.
void build_ntc_list(const char* argv_text, std::uintptr_t relocation, std::uint32_t slot);
// Sets ntc_reply_size (the size class of a 512-byte buffer, at least 512)
// and ntc_entries_per_reply.
void ntc_size_list_replies();
