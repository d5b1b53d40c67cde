// Result codes of the management library's operations and of its responses
// (the `err` word of a management signal).
#pragma once

#include <cstdint>

using smf_err = std::uint32_t;

enum : smf_err {
    SMF_OK = 0,
    SMF_ERR_QUESTION = 1,        // a question for the user is pending; the response carries it
    SMF_ERR_DEFERRED = 3,        // the table answers later; nothing is sent now
    SMF_ERR_PUSHSESSION = 4,     // open a push-message session
    SMF_ERR_PUSHOPENED = 5,      // push-message session opened
    SMF_ERR_BOUNCED = 6,         // request returned while the library waits for the broker
    SMF_ERR_UNKNOWN_TABLE = 33,  // bad table index or identifier, registration not found
    SMF_ERR_DECODE = 35,         // a request or response could not be decoded
    SMF_ERR_UNSUPPORTED = 36,    // operation not supported, or a required signal missing
    SMF_ERR_NO_ROW = 37,         // no registration or no (further) row for the keys
    SMF_ERR_NO_MEMORY = 41,      // out of memory or signal memory
    SMF_ERR_TIMEOUT = 44,        // no answer in time, or the peer ended
    SMF_ERR_NO_BROKER = 45,      // the broker is not available
    SMF_ERR_NO_SESSION = 47,     // no push-message session for that management process
};
