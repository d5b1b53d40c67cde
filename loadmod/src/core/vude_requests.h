// Layouts of the VUDE requests served in place.
#pragma once

#include <cstddef>

#include "platform/be.h"
#include "platform/ose.h"

inline constexpr std::uint32_t kStartSig = 6148, kStartRestartSig = 6150;
inline constexpr std::uint32_t kKillSig = 6272, kHeapStatusSig = 6274, kVersionSig = 6276;
inline constexpr std::uint32_t kCfgFillReq = 6180;

struct VudeRequestHeader {
    ose::be_u32 sig_no;
    ose::be_u32 w4;
    ose::be_u32 status;
    ose::be_u32 w12;  // 6146: the wrapped number
};
static_assert(sizeof(VudeRequestHeader) == 16);

// Answers a request with `status` at +8 (vude_send_response); a request too
// short to hold its status word is dropped, not answered.
void vude_answer_status(ose::SIGNAL** sig, std::uint32_t status);

// Start request. The POC name runs from 16 up to the flags; the answer then
// reuses 16 (process id), 20 (cookie) and 24 (process name).
inline constexpr std::size_t kStartNameRoom = 36;
inline constexpr std::size_t kStartProcNameRoom = 28;
struct StartRequest {
    VudeRequestHeader h;
    union {
        char poc_name[kStartNameRoom];
        struct {
            ose::be_u32 pid;
            ose::be_u32 cookie;
            char proc_name[kStartProcNameRoom];
        } answer;
    } u;
    ose::be_u32 flags;
    std::uint8_t subscriber;
    std::uint8_t realm;
    std::uint8_t pad[2];
    ose::be_u32 cookie;
    ose::be_u32 arg_len;
    // argument strings follow
};
static_assert(offsetof(StartRequest, u.answer.cookie) == 20);
static_assert(offsetof(StartRequest, u.answer.proc_name) == 24);
static_assert(offsetof(StartRequest, flags) == 52 && offsetof(StartRequest, subscriber) == 56);
static_assert(offsetof(StartRequest, realm) == 57 && offsetof(StartRequest, cookie) == 60);
static_assert(offsetof(StartRequest, arg_len) == 64 && sizeof(StartRequest) == 68);

inline constexpr std::uint32_t kStartCreateStopped = 1u << 3;
inline constexpr std::uint32_t kStartRestarted = 1u << 5;
inline constexpr std::uint32_t kStartNewInstance = 1u << 6;
inline constexpr std::uint32_t kStartEssential = 1u << 8;

struct HeapStatusRequest {
    VudeRequestHeader h;
    ose::be_u32 bid;
};
static_assert(offsetof(HeapStatusRequest, bid) == 16 && sizeof(HeapStatusRequest) == 20);

struct VersionAnswer {
    VudeRequestHeader h;  // +8: status, +12: signal version
};
inline constexpr std::uint32_t kSignalVersion = 2;  // "$SignalVersion: 2 $"
