// Name resolution by the broker: a name to its index in a context's name
// space, and back.
#include <cstring>
#include <functional>

#include "loadmod/src/memory/nalloc.h"
#include "smf/src/embmgt/plain/em_plain.h"
#include "smf/src/embmgt/plain/em_resolve_sig.h"

namespace {

// Milliseconds for a single wait, not for the whole call; await_answer starts it anew after each
// foreign answer.
constexpr ose::OSTIME kAnswerWait = 2000;
// A count followed by the signal numbers. Other signals stay in the caller's queue while it waits.
constexpr ose::SIGSELECT kResolveResp[] = {1, SMF_RESOLVE_RESP};

// The text at `offset` from the answer's texts, when it ends inside the
// signal; none otherwise.
const char* answer_text(ose::SIGNAL* sig, std::uint32_t offset) {
    const ose::OSBUFSIZE size = ose::sigsize(&sig);
    // The first test must come first: the sizes are unsigned, so subtracting the header from a
    // shorter signal would wrap to a huge value and let any offset through. With 32 bytes and a
    // 28-byte header, offsets 0 to 3 pass.
    if (size <= EM_RESOLVE_RESP_HDR || offset >= size - EM_RESOLVE_RESP_HDR) return nullptr;
    const char* text = reinterpret_cast<const em_ResolveResp_t*>(sig)->texts + offset;
    const std::size_t room = size - EM_RESOLVE_RESP_HDR - offset;
    return std::memchr(text, '\0', room) != nullptr ? text : nullptr;
}

// Waits for the answer that `matches`; answers for other questions are
// dropped and the wait starts again. 44 when none came in time.
smf_err await_answer(const std::function<smf_err(ose::SIGNAL*, bool&)>& take) {
    // There is no overall limit: a steady flow of foreign answers, each within the wait, keeps the
    // caller here.
    for (;;) {
        ose::SIGNAL* sig = ose::receive_w_tmo(kAnswerWait, kResolveResp);
        if (sig == nullptr) return SMF_ERR_TIMEOUT;
        bool mine = false;
        smf_err result = SMF_ERR_TIMEOUT;
        // An answer shorter than the fixed header is not given to `take`, which reads those fields
        // unchecked. `mine` then stays false and the signal is dropped as foreign.
        if (ose::sigsize(&sig) >= EM_RESOLVE_RESP_HDR) result = take(sig, mine);
        // The signal is gone after this, so `take` must copy out what the caller needs and keep no
        // pointer into it.
        ose::free_buf(&sig);
        if (mine) return result;
    }
}

}  // namespace

smf_err em_resolveName(ose::PROCESS broker, const char* context, const char* name,
                       std::uint32_t realm, std::uint32_t* index) {
    if (broker == 0) return SMF_ERR_NO_BROKER;
    if (context == nullptr || name == nullptr) return SMF_ERR_UNSUPPORTED;
    const std::size_t nameLen = std::strlen(name);
    const std::size_t contextLen = std::strlen(context);
    if (nameLen + contextLen > 0xFFFF) return SMF_ERR_NO_MEMORY;
    // 26 is the 20-byte header, two NULs and 4 spare bytes. "eth0" in "ifname" gives 4 + 6 + 26 =
    // 36 bytes, with the name at offset 0 and the context at offset 5.
    const auto size = static_cast<ose::OSBUFSIZE>(contextLen + nameLen + 26);
    ose::SIGNAL* sig = nalloc(size, SMF_RESOLVE_NAME);
    if (sig == nullptr) return SMF_ERR_NO_MEMORY;
    // Clearing starts behind the signal number, which nalloc has set, and makes the spare bytes go
    // out as zeros.
    std::memset(reinterpret_cast<std::uint8_t*>(sig) + 4, 0, size - 4);
    auto* req = reinterpret_cast<em_ResolveName_t*>(sig);
    req->version = SMF_VERSION;
    req->realm = realm;
    req->nameOffset = 0;
    req->contextOffset = static_cast<std::uint32_t>(nameLen + 1);
    std::memcpy(req->texts, name, nameLen + 1);
    std::memcpy(req->texts + nameLen + 1, context, contextLen + 1);
    // Sending gives the signal away; neither `sig` nor `req` may be used from here on.
    ose::send(&sig, broker);

    return await_answer([&](ose::SIGNAL* answer, bool& mine) -> smf_err {
        const auto* a = reinterpret_cast<const em_ResolveResp_t*>(answer);
        const char* ctx = answer_text(answer, a->contextOffset);
        const char* nm = answer_text(answer, a->nameOffset);
        // The answer carries no request number, so it is recognised by the context and name it
        // repeats. Refusals must repeat them too, or they count as foreign.
        mine = ctx != nullptr && nm != nullptr && std::strcmp(ctx, context) == 0 &&
               std::strcmp(nm, name) == 0;
        const smf_err result = a->result;
        // On a refusal the caller's index keeps its old value.
        if (mine && result == SMF_OK && index != nullptr) *index = a->index;
        return result;
    });
}

smf_err em_resolveIndex(ose::PROCESS broker, const char* context, std::uint32_t index,
                        std::uint32_t realm, char* name) {
    if (broker == 0) return SMF_ERR_NO_BROKER;
    if (context == nullptr) return SMF_ERR_UNSUPPORTED;
    const std::size_t contextLen = std::strlen(context);
    if (contextLen > 0xFFFF) return SMF_ERR_NO_MEMORY;
    // 21 is the 16-byte header, one NUL and 4 spare bytes, so "ifname" makes a signal of 27 bytes.
    const auto size = static_cast<ose::OSBUFSIZE>(contextLen + 21);
    ose::SIGNAL* sig = nalloc(size, SMF_RESOLVE_INDEX);
    if (sig == nullptr) return SMF_ERR_NO_MEMORY;
    std::memset(reinterpret_cast<std::uint8_t*>(sig) + 4, 0, size - 4);
    auto* req = reinterpret_cast<em_ResolveIndex_t*>(sig);
    req->version = SMF_VERSION;
    req->realm = realm;
    req->index = index;
    std::memcpy(req->context, context, contextLen + 1);
    ose::send(&sig, broker);

    return await_answer([&](ose::SIGNAL* answer, bool& mine) -> smf_err {
        const auto* a = reinterpret_cast<const em_ResolveResp_t*>(answer);
        const char* ctx = answer_text(answer, a->contextOffset);
        // Context and index identify the answer; the name is what was asked for and takes no part
        // in the match.
        mine = ctx != nullptr && std::strcmp(ctx, context) == 0 && a->index == index;
        const smf_err result = a->result;
        if (mine && result == SMF_OK && name != nullptr) {
            const char* nm = answer_text(answer, a->nameOffset);
            // An answer without a readable name still counts as a success and gives an empty
            // string.
            const std::size_t n = nm != nullptr ? std::strlen(nm) : 0;
            // A name of 70 characters is cut to 63 and its NUL goes to name[63], the last byte of
            // the caller's buffer.
            const std::size_t copied = n < EM_RESOLVE_NAME_MAX ? n : EM_RESOLVE_NAME_MAX;
            if (copied != 0) std::memcpy(name, nm, copied);
            name[copied] = '\0';
        }
        return result;
    });
}
