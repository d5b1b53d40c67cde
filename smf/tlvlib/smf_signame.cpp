/*
 * Maps a management signal number to the text of its constant by scanning one constant table from
 * the front. The names are string literals, so a returned pointer stays valid throughout and is
 * not to be freed.
 */
#include "smf/tlvlib/smf_signal.h"

namespace {

struct SigName {
    ose::SIGSELECT no;
    const char* name;
};

// Order does not matter to the scan, and gaps such as 0xA0C simply have no row. A new signal
// number needs one to get a name.
constexpr SigName kNames[] = {
    {SMF_GET, "SMF_GET"},
    {SMF_NEXT, "SMF_NEXT"},
    {SMF_CREATE, "SMF_CREATE"},
    {SMF_MODIFY, "SMF_MODIFY"},
    {SMF_DELETE, "SMF_DELETE"},
    {SMF_RSP, "SMF_RSP"},
    {SMF_EXTERNALIZE, "SMF_EXTERNALIZE"},
    {SMF_UPGRADE, "SMF_UPGRADE"},
    {SMF_DOWNGRADE, "SMF_DOWNGRADE"},
    {SMF_REGISTER, "SMF_REGISTER"},
    {SMF_DEREGISTER, "SMF_DEREGISTER"},
    {SMF_REG_RESP, "SMF_REG_RESP"},
    {SMF_REPLAY, "SMF_REPLAY"},
    {SMF_REPLAY_DONE, "SMF_REPLAY_DONE"},
    {SMF_PURGE, "SMF_PURGE"},
    {SMF_APPPUSHMSG, "SMF_APPPUSHMSG"},
    {SMF_RESOLVE_NAME, "SMF_RESOLVE_NAME"},
    {SMF_RESOLVE_INDEX, "SMF_RESOLVE_INDEX"},
    {SMF_RESOLVE_RESP, "SMF_RESOLVE_RESP"},
    {SMF_HUNT_SIG, "SMF_HUNT_SIG"},
    {SMF_ATTACH_SIG, "SMF_ATTACH_SIG"},
    {SMF_RETRY_TIMER, "SMF_RETRY_TIMER"},
    {SMF_FRAGMENT, "SMF_FRAGMENT"},
};

}  // namespace

const char* smf_signame(ose::SIGSELECT sigNo) {
    for (const SigName& n : kNames)
        if (n.no == sigNo) return n.name;
    return nullptr;
}
