// Rewriting one distribution TOC: every listed executable is compressed and
// its line names the compressed file with that file's digest.
#pragma once

#include "modpak/batch_result.h"

namespace modpak {

// `name` is absolute or relative to "/ftl0/dist/". 0: the TOC was rewritten;
// 1: it was left as it was (a temporary "<toc>_" may be left beside it).
int processToc(const char* name);
// As above, adding to *stats (may be null) every listed file that is not
// compressed and named in the new TOC, and the files compressed now. With
// `jobs` above 1 the compression of up to that many files runs on host
// threads ahead of the line being written; what the run prints and leaves
// on the volume is the same as with 1.
int processToc(const char* name, BatchResult* stats, unsigned jobs = 1);

}  // namespace modpak
