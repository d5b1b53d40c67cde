/*
 * Decodes a list answer into an NtcListPart and, on top of that, runs a whole request and answer
 * exchange with a server. A list may come in several buffers, and fetch_ntc_list joins their
 * entries in order of arrival until one has `more` at 0. The buffer given to read_list_answer
 * stays the caller's to free.
 */
#include "peers/ntc_parser/list_answer.h"

#include <algorithm>
#include <cstring>

#include "loadmod/src/core/ntc_signals.h"

namespace peers {

namespace {

std::string bounded(const char* text, std::size_t room) {
    return std::string(text, strnlen(text, room));
}

}  // namespace

bool read_list_answer(ose::SIGNAL* sig, NtcListPart* out) {
    ose::SIGNAL* s = sig;
    const ose::OSBUFSIZE size = ose::sigsize(&s);
    if (size < sizeof(VudeRequestHeader)) return false;
    const auto* h = reinterpret_cast<const VudeRequestHeader*>(sig);
    out->status = h->status;
    // An error answer may end after the status, so this comes before the full size check. True
    // thus means readable, not successful: callers must look at the status too.
    if (out->status != 0) return true;
    if (size < sizeof(NtcListAnswer)) return false;
    auto* a = reinterpret_cast<NtcListAnswer*>(sig);
    out->more = a->more != 0;
    out->lm_text = bounded(a->argv, sizeof a->argv);
    out->slot = a->slot;
    const std::size_t fit = (size - sizeof(NtcListAnswer)) / sizeof(NtcListEntry);
    const std::size_t count = std::min<std::size_t>(a->count, fit);
    const NtcListEntry* e = ntc_list_entries(a);
    for (std::size_t i = 0; i < count; ++i) {
        out->entries.push_back({bounded(e[i].name, sizeof e[i].name), e[i].length});
    }
    return true;
}

bool fetch_ntc_list(ose::PROCESS server, ose::OSTIME wait_ms, NtcListPart* out) {
    ose::SIGNAL* req = ose::alloc(kNtcRequestSize, kNtcListReq);
    std::memset(reinterpret_cast<char*>(req) + 4, 0, kNtcRequestSize - 4);
    ose::send(&req, server);
    static const ose::SIGSELECT sel[] = {1, kNtcListAnswer};
    // Gathered apart and moved to `out` after the last part, so a failure midway leaves `out` as
    // it was.
    NtcListPart all;
    for (;;) {
        ose::SIGNAL* a = ose::receive_from(wait_ms, sel, server);
        if (a == nullptr) return false;
        NtcListPart part;
        const bool ok = read_list_answer(a, &part);
        ose::free_buf(&a);
        if (!ok || part.status != 0) return false;
        all.lm_text = part.lm_text;
        all.slot = part.slot;
        all.entries.insert(all.entries.end(), part.entries.begin(), part.entries.end());
        if (!part.more) break;
    }
    *out = std::move(all);
    return true;
}

}  // namespace peers
