// Entry of the tool's process definition "modpak".
#pragma once

// Batch mode (no argument in the block's "ARGV"): zip_lms, tell the
// application manager, record the batch result (modpak/batch_result.h) and
// end the load module. Shell mode: register the commands and serve for ever.
// Never returns; its arguments are not used.
void modpak_main(int argc, char** argv);

namespace modpak {

// Variable of the load module's block (beside its configuration keys): how
// many host threads a batch run compresses on (1 to 64; absent: 1).
inline constexpr char kJobsEnv[] = "MODPAK_JOBS";
inline constexpr unsigned kMaxJobs = 64;
// The value of kJobsEnv, 1 when absent or not a number from 1 to kMaxJobs.
unsigned batch_jobs();

// True when "ARGV" holds an argument: a blank followed, after any blanks and
// tabs, by another character.
bool has_argument(const char* argv_text);
// Receives every signal and frees it, for ever.
[[noreturn]] void wait_for_ever();

}  // namespace modpak
