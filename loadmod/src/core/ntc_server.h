// VUDE's NTC file server: announces the image's NTC files once the event
// manager and a parser ("ntcParserService") are known, and serves the list
// and open, seek, read and close of up to 16 files at a time.
#pragma once

#include <cstdint>

#include "loadmod/src/core/ntc_file.h"
#include "loadmod/src/core/ntc_signals.h"
#include "platform/ose.h"

struct NtcServerSlot {
    std::uint8_t in_use;
    ose::OSATTREF attach;  // on the opener
    const NTCFile* file;
    const char* position;  // in the file's bytes
    ose::PROCESS opener;   // only the opener reads, seeks and closes
};
extern NtcServerSlot ntc_server_slots[kNtcSlots];
extern ose::PROCESS ntc_parser_pid;
extern bool ntc_advertised;

// Clears the server and client slots and subscribes to the parser's name;
// a failed subscription is fatal.
void vude_init_ntc(void* ezns);
// Builds and announces the list once: when the event manager and the parser
// are known and it has not been announced since the parser appeared.
void vude_advertise_ntc(std::uintptr_t relocation, std::uint32_t slot);

// Handlers, run by VUDE. Each takes the buffer (sends, keeps or frees it).
void handle_ntc_parser_hunt(ose::SIGNAL** sig);                 // 6172
void handle_ntc_parser_attach(ose::SIGNAL** sig);               // 6173
void vude_get_ntc_list(ose::SIGNAL** sig, std::uint32_t slot);  // 6162
void handle_ntc_open(ose::SIGNAL** sig);                        // 6164
void handle_ntc_read(ose::SIGNAL** sig);                        // 6168
void handle_ntc_seek(ose::SIGNAL** sig);                        // 6166
void handle_ntc_close(ose::SIGNAL** sig);                       // 6170
void vude_handle_ntc_attach(ose::SIGNAL** sig);                 // 6159

// Runs the handler of an NTC request; false (buffer untouched) for any
// other number.
bool vude_handle_ntc_signal(ose::SIGNAL** sig);
