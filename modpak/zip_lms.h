// The batch job: every TOC of "/ftl0/dist/" is rewritten with its listed
// executables compressed.
#pragma once

#include "modpak/batch_result.h"

namespace modpak {

inline constexpr int kZipLmsDone = 0;
inline constexpr int kZipLmsNoDirectory = 1;
inline constexpr int kZipLmsNoSpace = 2;
// Room that must be free on "/ftl0" before anything is compressed.
inline constexpr unsigned kNeededFreeBytes = 0x1400000;

int zip_lms();
// As above; also counts TOCs and failed TOCs and files into *stats (may be
// null), compressing on `jobs` host threads (see processToc).
int zip_lms(BatchResult* stats, unsigned jobs = 1);

}  // namespace modpak
