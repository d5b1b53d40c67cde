// How a batch run tells the host executable whether it fully succeeded.
//
// Before it kills its segment, `modpak_main` stores a text variable on the
// tool's block: "zip_lms=R tocs_failed=T files_failed=F", where R is
// zip_lms's result (0 done, 1 directory unreadable, 2 not enough space), T
// the number of TOCs that could not be rewritten and F the number of listed
// files that are not compressed and named in their TOC at the end of the run.
#pragma once

#include <cstddef>

namespace modpak {

inline constexpr const char kBatchResultEnv[] = "MODPAK_RESULT";

struct BatchResult {
    int zip_lms = -1;  // -1: no batch result recorded
    unsigned tocs_failed = 0;
    unsigned files_failed = 0;
    // Figures for the closing summary; only the three above go into the
    // block variable.
    unsigned tocs = 0;              // TOCs found in "/ftl0/dist/"
    unsigned files_compressed = 0;  // compressed by this run
    unsigned long long bytes_in = 0;
    unsigned long long bytes_out = 0;
    bool ok() const { return zip_lms == 0 && tocs_failed == 0 && files_failed == 0; }
};

// The result of the last batch run of this load module (zip_lms -1 before
// one ended). The block variable goes with the segment; this stays readable
// by the host once the load module has ended.
BatchResult last_batch_result();
void set_last_batch_result(const BatchResult& result);

// Writes the text form; false when it does not fit.
bool format_batch_result(const BatchResult& result, char* buf, std::size_t size);
// Reads the text form; false (and *out untouched) for anything else.
bool parse_batch_result(const char* text, BatchResult* out);

}  // namespace modpak
