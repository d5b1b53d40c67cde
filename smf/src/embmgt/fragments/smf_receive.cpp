// Receiving a management signal, putting a fragmented one together again.
#include <algorithm>
#include <cstring>
#include <limits>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/units.h"
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/fragments/smf_fragments.h"

namespace {

// Silence after which a sender of fragments is given up.
constexpr ose::OSTIME kFragmentWait = 60000;
constexpr ose::SIGSELECT kFragmentSel[] = {2, SMF_FRAGMENT, SMF_ATTACH_SIG};

bool is_first_fragment(ose::SIGNAL* sig) {
    if (ose::sigsize(&sig) < SMF_HDR_SIZE) return false;
    const smf_Signal_t* h = smf_hdr(sig);
    return fragmentable_smfsig(h->sigNo) && (h->flags & SMF_FLAG_MOREFRAGS) != 0;
}

// Where the continuation fragments of one transfer go: the bytes of the
// signal being put together, or nowhere when they are only taken and
// dropped.
struct Assembly {
    std::uint8_t* bytes = nullptr;
    std::uint32_t total = 0;
    std::uint32_t have = 0;
};

// Takes the continuation fragments from `from` until the last one; 0 when
// all arrived and fitted.
std::uint32_t take_fragments(ose::PROCESS from, Assembly& into) {
    for (;;) {
        ose::SIGNAL* sig = ose::receive_from(kFragmentWait, kFragmentSel, from);
        if (sig == nullptr) return SMF_FRAG_ELOST;
        if (sig->sig_no == SMF_ATTACH_SIG) {
            // Handled later, as if it had come straight to the caller.
            ose::send_w_s(&sig, ose::sender(&sig), ose::current_process());
            return SMF_FRAG_ELOST;
        }
        std::uint32_t result = 0;
        bool last = true;
        const ose::OSBUFSIZE size = ose::sigsize(&sig);
        const auto* frag = reinterpret_cast<const smf_Fragment_t*>(sig);
        if (size < SMF_FRAG_HDR_SIZE) {
            result = SMF_FRAG_ELOST;
        } else if (frag->error != 0) {
            result = frag->error;
        } else {
            const std::uint32_t n = frag->length;
            last = frag->more == 0;
            // A fragment longer than its signal or than the room left would
            // be read or written out of bounds: the transfer is broken.
            if (n > size - SMF_FRAG_HDR_SIZE ||
                (into.bytes != nullptr && n > into.total - into.have)) {
                result = SMF_FRAG_ELOST;
            } else if (into.bytes != nullptr) {
                std::memcpy(into.bytes + into.have, frag->data, n);
                into.have += n;
            }
        }
        ose::free_buf(&sig);
        if (result != 0) return result;
        if (last) return 0;
    }
}

void raise_out_of_heap(std::uint64_t block_size, ose::SIGSELECT number) {
    const auto size = static_cast<unsigned>(
        std::min<std::uint64_t>(block_size, std::numeric_limits<unsigned>::max()));
    genevent(&embmgtevt_outofheap_in_receive, size, static_cast<unsigned>(number));
}

// Empties the header's data: no entries, a zero first data byte when the
// signal has one.
void clear_data(ose::SIGNAL* sig) {
    smf_hdr(sig)->tlvLen = 0;
    if (ose::sigsize(&sig) > SMF_HDR_SIZE) smf_tlvdata(sig)[0] = 0;
}

// No heap for the whole of `first`: a response reaches the caller as an
// error response, a request is answered to its sender with one. The rest of
// the transfer is taken and dropped, so that no stray fragment is handed out.
std::uint32_t without_heap(ose::SIGNAL** sig, std::uint64_t block_size) {
    ose::SIGNAL* first = *sig;
    const ose::PROCESS from = ose::sender(&first);
    smf_Signal_t* h = smf_hdr(first);
    raise_out_of_heap(block_size, h->sigNo);
    Assembly drop;
    const std::uint32_t drained = take_fragments(from, drop);
    (void)drained;
    if (h->sigNo == SMF_RSP) {
        if (h->err == 0) h->err = SMF_FRAG_ENOMEM;
        h->flags = static_cast<std::uint16_t>(h->flags & ~SMF_FLAG_MOREFRAGS);
        clear_data(first);
        return SMF_FRAG_ENOMEM;
    }
    *sig = nullptr;
    if ((h->flags & SMF_FLAG_NORESPONSE) != 0) {
        ose::free_buf(&first);
        return SMF_FRAG_ENOMEM;
    }
    h->sigNo = SMF_RSP;
    h->version = SMF_VERSION;
    h->err = SMF_FRAG_ENOMEM;
    h->flags = 0;
    h->cleared = 0;
    clear_data(first);
    ose::send(&first, from);
    return SMF_FRAG_ENOMEM;
}

std::uint32_t reassemble(ose::SIGNAL** sig) {
    ose::SIGNAL* first = *sig;
    const ose::PROCESS from = ose::sender(&first);
    const std::uint64_t total = std::uint64_t{smf_hdr(first)->tlvLen} + SMF_MIN_SIGSIZE;
    // The heap block: the reserve pointer and size in front (16 bytes here,
    // 8 on the target), the signal, and the 4 spare bytes.
    const std::uint64_t block_size = total + sizeof(smf_HeapSig) + SMF_HEAPSIG_SPARE;
    ose::SIGNAL* whole = nullptr;
    if (total <= std::numeric_limits<ose::OSBUFSIZE>::max() - SMF_HEAPSIG_SPARE)
        whole = smf_heapsig_alloc(static_cast<ose::OSBUFSIZE>(total), first);
    if (whole == nullptr) return without_heap(sig, block_size);

    // The first fragment stands in as the reserve signal from now on.
    Assembly into;
    into.bytes = reinterpret_cast<std::uint8_t*>(whole);
    into.total = static_cast<std::uint32_t>(total);
    into.have = std::min<std::uint32_t>(ose::sigsize(&first), into.total);
    std::memcpy(into.bytes, first, into.have);
    smf_hdr(whole)->flags = static_cast<std::uint16_t>(smf_hdr(whole)->flags | SMF_FLAG_HEAPHELD);

    std::uint32_t result = take_fragments(from, into);
    // Every byte but the spare ones must have come.
    if (result == 0 && into.have + SMF_HEAPSIG_SPARE < into.total) result = SMF_FRAG_ELOST;
    if (result != 0) {
        smf_free_buf(&whole);
        *sig = nullptr;
        return result;
    }
    *sig = whole;
    return 0;
}

}  // namespace

std::uint32_t priv_receive_from(std::int64_t timeout, const ose::SIGSELECT* sel, ose::PROCESS from,
                                ose::SIGNAL** sig) {
    if (*sig == nullptr) {
        const auto tmo = timeout < 0 ? std::numeric_limits<ose::OSTIME>::max()
                                     : static_cast<ose::OSTIME>(std::min<std::int64_t>(
                                           timeout, std::numeric_limits<ose::OSTIME>::max()));
        if (from != 0)
            *sig = ose::receive_from(tmo, sel, from);
        else if (timeout < 0)
            *sig = ose::receive(sel);
        else
            *sig = ose::receive_w_tmo(tmo, sel);
        if (*sig == nullptr) return 0;
    }
    // A signal already put together keeps its first fragment's flag.
    if (mallocedsignal(*sig) || !is_first_fragment(*sig)) return 0;
    return reassemble(sig);
}

std::uint32_t smf_receive(const ose::SIGSELECT* sel, ose::SIGNAL** out) {
    *out = nullptr;
    for (;;) {
        const std::uint32_t result = priv_receive_from(SMF_NO_TIMEOUT, sel, 0, out);
        // A lost transfer is waited past; nothing at all means the caller is
        // being ended.
        if (*out != nullptr || result == 0) return result;
    }
}

std::uint32_t smf_receive_w_tmo(ose::OSTIME timeout, const ose::SIGSELECT* sel, ose::SIGNAL** out) {
    *out = nullptr;
    return priv_receive_from(timeout, sel, 0, out);
}

std::uint32_t smf_receive_from(ose::OSTIME timeout, const ose::SIGSELECT* sel, ose::PROCESS from,
                               ose::SIGNAL** out) {
    *out = nullptr;
    return priv_receive_from(timeout, sel, from, out);
}

std::uint32_t smf_receive_frags(const ose::SIGSELECT* sel, ose::SIGNAL** sig) {
    if (*sig == nullptr) return 0;
    return priv_receive_from(SMF_NO_TIMEOUT, sel, 0, sig);
}
