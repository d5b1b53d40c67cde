// Standard error that stays in order with standard output when both end in
// one pipe or file ("2>&1 | tee log"): every write to it first flushes what
// standard output still holds.
#pragma once

#include <cstdio>

namespace host {

// An unbuffered stream writing to `err` after flushing `out`; null when the
// host cannot make one (the caller then uses `err` itself). fclose it when done;
// `err` stays open.
std::FILE* open_ordered_err(std::FILE* out, std::FILE* err);

}  // namespace host
