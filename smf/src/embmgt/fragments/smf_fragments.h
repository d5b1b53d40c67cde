// Sending and receiving management signals of any size. Request and response
// signals (0xA00-0xA08) may be heap-held; such a signal is sent as one pool
// signal when it fits, else as a first fragment (the signal's first bytes,
// flag SMF_FLAG_MOREFRAGS) and continuation fragments (smf_fragment_sig.h),
// and the receiving calls below put it together again before handing it
// out. Results are 0, SMF_FRAG_ENOMEM (41) or SMF_FRAG_ELOST (44).
#pragma once

#include <cstdint>

#include "platform/ose.h"
#include "smf/src/embmgt/fragments/smf_fragment_sig.h"

// The signal sizes of the caller's pool, ascending and ended by 0, built once
// per process and kept in its variable "SIG_CONF_SIZES"; null when it cannot
// be built (no signal or heap memory).
const ose::OSBUFSIZE* smf_pool_sizes();

// Allocates the largest pool signal numbered `sigNo` that can be had, at most
// 8192 bytes, starting at the smallest size class that holds `wanted` and
// going down to classes of at least min(wanted, floor) bytes. Stores it in
// *out and returns its size; 0 (and *out untouched) when none can be had.
ose::OSBUFSIZE alloc_avail_sz(ose::OSBUFSIZE wanted, ose::OSBUFSIZE floor, ose::SIGNAL** out,
                              ose::SIGSELECT sigNo);

// smf_send_w_s with the caller as sender.
std::uint32_t smf_send(ose::SIGNAL** sig, ose::PROCESS to);
// Sends *sig (taken over, *sig cleared) to `to` as from `from`. A heap-held
// signal goes as one pool signal when it fits, else in fragments; when
// signal memory runs out part way, the receiver gets an error fragment and
// the result is SMF_FRAG_ENOMEM (also when nothing could be sent at all).
std::uint32_t smf_send_w_s(ose::SIGNAL** sig, ose::PROCESS from, ose::PROCESS to);

// Receives (no time limit) until a complete signal is had.
std::uint32_t smf_receive(const ose::SIGSELECT* sel, ose::SIGNAL** out);
// One receive waiting at most `timeout` ms, then completion of a first
// fragment. *out is null on time-out (result 0) or when the signal was lost.
std::uint32_t smf_receive_w_tmo(ose::OSTIME timeout, const ose::SIGSELECT* sel, ose::SIGNAL** out);
// As smf_receive_w_tmo, taking only a signal sent by `from`.
std::uint32_t smf_receive_from(ose::OSTIME timeout, const ose::SIGSELECT* sel, ose::PROCESS from,
                               ose::SIGNAL** out);
// Completes the already received *sig: a first fragment is replaced by the
// whole signal (or by null when the transfer failed); anything else stays.
std::uint32_t smf_receive_frags(const ose::SIGSELECT* sel, ose::SIGNAL** sig);

// Without a time limit.
inline constexpr std::int64_t SMF_NO_TIMEOUT = -1;
// The common step: receives a signal into *sig unless one is given (from
// `from` only when it is not 0; `timeout` SMF_NO_TIMEOUT waits for ever),
// then completes a first fragment. The rest of a fragmented signal is taken
// from the first fragment's sender only, waiting at most 60 s for each
// piece; an SMF_ATTACH_SIG that arrives meanwhile ends the wait (44) and is
// queued to the caller again, unchanged. When no heap is left for the whole
// signal, a response is handed out as an empty error response (41) and any
// other request is answered to its sender with one (unless it expects no
// response); the rest of its fragments is taken and dropped.
std::uint32_t priv_receive_from(std::int64_t timeout, const ose::SIGSELECT* sel, ose::PROCESS from,
                                ose::SIGNAL** sig);
