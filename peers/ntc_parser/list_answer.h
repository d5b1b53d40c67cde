// Reading VUDE's list answers (6163) safely: the entries a buffer really
// holds, whatever its count field says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peers/ntc_parser/ntc_parser.h"
#include "platform/ose.h"

namespace peers {

struct NtcListPart {
    std::uint32_t status = 0;
    bool more = false;
    std::string lm_text;
    std::uint32_t slot = 0;
    std::vector<NtcEntry> entries;
};

// False for a buffer too short for the answer's header.
bool read_list_answer(ose::SIGNAL* sig, NtcListPart* out);

// Asks `server` for its list and collects the answers, waiting at most
// `wait_ms` for each; false when none or an error status came.
bool fetch_ntc_list(ose::PROCESS server, ose::OSTIME wait_ms, NtcListPart* out);

}  // namespace peers
