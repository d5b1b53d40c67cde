// Reading NTC files from another load module's VUDE: open, read, seek and
// close by signals. Every call blocks the calling process until the server
// answers or ends.
#pragma once

#include <cstdint>

#include "loadmod/src/core/ntc_signals.h"
#include "platform/ose.h"

// One client's descriptors. A descriptor is the index of a client slot; the
// slot keeps the server, the attach on it and the server's own slot index,
// so files of several servers can be open at once.
class NtcClient {
  public:
    // Error codes (NtcError) go to *error; it is left as it was on success.
    explicit NtcClient(int* error) : error_(error) {}
    NtcClient(const NtcClient&) = delete;
    NtcClient& operator=(const NtcClient&) = delete;

    // A descriptor, or -1: 8 name of 33 characters or more, 5 no free slot,
    // 4 server or file not found (or the server ended), 2 no signal memory,
    // else the server's status.
    int open(const char* server, const char* file);
    // Bytes read into `buffer` (at most `size`), or -1: 7 bad descriptor,
    // 1 server ended (the descriptor is then closed), 2, or the server's status.
    int read(int fd, char* buffer, std::uint32_t size);
    // The position, or -1: 9 negative, 7, 1, 2 as for read. A position
    // beyond the end reads as the end.
    long seek(int fd, long position);
    // 0, or -1: 7, 2, or the server's status; a server that ended closes
    // the descriptor and leaves the error as it was.
    int close(int fd);
    // Forgets every descriptor without telling the servers.
    void reset();

  private:
    struct Slot {
        ose::PROCESS server;
        ose::OSATTREF attach;
        std::uint32_t index;  // the server's slot
    };
    Slot* slot(int fd);
    int fail(int code);
    // Sends a request for `s` and waits for its answer or the server's
    // attach signal; null (with the error set) when no request could be
    // allocated or the caller is being ended.
    ose::SIGNAL* exchange(Slot& s, ose::SIGSELECT no, std::uint32_t value);

    Slot slots_[kNtcSlots] = {};
    int* error_;
};

// The load module's error code of the client side and its client.
extern int ntc_error;
int ntc_open(const char* server, const char* file);
int ntc_read(int fd, char* buffer, std::uint32_t size);
long ntc_seek(int fd, long position);
int ntc_close(int fd);
void ntc_client_reset();

// Hunts `name` with a 6160 hunt signal and waits at most `ms` for it: the
// process id, or 0.
ose::PROCESS vude_timed_hunt(const char* name, ose::OSTIME ms);
