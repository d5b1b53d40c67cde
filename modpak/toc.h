// Rewriting one distribution TOC: every listed executable is compressed and
// its line names the compressed file with that file's digest.
#pragma once

#include "modpak/batch_result.h"

namespace modpak {

// `name` is absolute or relative to "/ftl0/dist/". 0: the TOC was rewritten;
// 1: it was left as it was (a temporary "<toc>_" may be left beside it).
int processToc(const char* name);
// As above, adding to stats->files_failed every listed file that is not
// compressed and named in the new TOC.
int processToc(const char* name, BatchResult* stats);

}  // namespace modpak
