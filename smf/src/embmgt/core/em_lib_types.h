// Records of the library core: replay requests, their key selection, timed
// replayed rows and push-message sessions.
#pragma once

#include <cstdint>

#include "platform/ose.h"

// Key selection of a replay: key entries (none: every row).
struct query_t {
    std::uint16_t length = 0;
    const std::uint8_t* data = nullptr;
};

// Replay request states.
enum : std::uint32_t {
    EM_REPLAY_WAITING = 0,    // waiting for the table's registration
    EM_REPLAY_READY = 1,      // ready to send
    EM_REPLAY_SENT = 2,       // sent
    EM_REPLAY_DUPLICATE = 3,  // duplicate of a queued request
    EM_REPLAY_FINISHED = 4,   // finished, waiting for earlier requests
};

// 36 bytes on the target; the init-done signal and key pointers widen it here.
struct ReplayRequest_t {
    std::uint32_t tableIndex;
    std::uint32_t realm;
    std::uint32_t regType;
    std::uint32_t state;
    ose::SIGNAL* initDone;  // sent to the own process when the replay finished
    std::uint32_t keyLength;
    std::uint8_t* keys;  // owned (lm::malloc), may be none
    std::uint32_t sentSec;
    std::uint32_t sentUsec;
};

// A replayed row request being timed.
struct RowDuration_t {
    std::uint32_t reqId;
    std::uint32_t sec;
    std::uint32_t usec;
};
static_assert(sizeof(RowDuration_t) == 12);

// Push-session states.
enum : std::uint32_t {
    EM_PUSH_WAITING = 0,  // waiting for the first acknowledgement
    EM_PUSH_ACKED = 1,
    EM_PUSH_CLOSED = 2,  // closed by the management side
};

// One open push-message session, per management process.
struct PushMessageCookie {
    ose::PROCESS mgmtPid;
    std::uint32_t mgmtRef;    // the session reference
    ose::OSATTREF attachRef;  // when the session allows push messages
    std::uint32_t outstanding;
    ose::SIGNAL* saved;  // SMF_RSP without permission; reserve push message with it
    bool permission;
    std::uint32_t state;
};
