// The load module's static main process ("RAROZE:modpak"): creates the VUDE
// process, re-creates it when it ends, ends the load module on request.
#pragma once

#include "platform/be.h"
#include "platform/ose.h"

inline constexpr ose::SIGSELECT kPresenceSig = 6144;

// VUDE presence request / supervisor naming request.
struct PresenceSig {
    ose::be_u32 sig_no;
    ose::be_u32 w4[3];
    char name[16];
};
static_assert(offsetof(PresenceSig, name) == 16);

namespace lm {
// Never returns.
int main(int argc, char** argv);
}  // namespace lm

// Sends the buffer back to its sender with its number increased by 1.
void vude_send_response(ose::SIGNAL** sig);
