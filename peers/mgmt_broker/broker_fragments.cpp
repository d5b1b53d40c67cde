// Signals that come in fragments: the first fragment (a fragmentable signal
// with flag 0x0200) says how large the whole is; continuation fragments from
// the same sender add to it until one says no more follow.
#include "peers/mgmt_broker/broker_process.h"
#include "peers/mgmt_broker/mgmt_client.h"
#include "smf/src/embmgt/framework/smf_err.h"

namespace broker {

namespace {

// Whole signals larger than this are refused rather than put together.
constexpr std::size_t kMaxWhole = std::size_t{16} << 20;

// The library's fragmentable signals, and a user's row request, which
// carries a row as large.
bool fragmentable(ose::SIGSELECT no) {
    return (no >= SMF_GET && no <= SMF_DOWNGRADE) || no == BROKER_ROW_REQUEST;
}

}  // namespace

bool BrokerProcess::takeFragment(ose::SIGNAL* sig, ose::PROCESS from) {
    ose::SIGNAL* s = sig;
    const std::size_t size = ose::sigsize(&s);
    const auto* data = reinterpret_cast<const std::uint8_t*>(sig);
    const ose::SIGSELECT no = sig->sig_no;
    if (fragmentable(no) && size >= SMF_HDR_SIZE) {
        const auto* head = reinterpret_cast<const smf_Signal_t*>(data);
        if ((head->flags & SMF_FLAG_MOREFRAGS) == 0) return false;
        const std::size_t expected = std::size_t{head->tlvLen} + SMF_MIN_SIGSIZE;
        if (expected > kMaxWhole || expected <= size) {
            reject(no, from,
                   "first fragment of a signal of " + std::to_string(expected) + " bytes");
            return true;
        }
        partial_[from] = {Bytes(data, data + size), expected, ose::get_ticks()};
        return true;
    }
    if (no != SMF_FRAGMENT) return false;
    if (size < SMF_FRAGMENT_HEAD) {
        reject(no, from, "shorter than a fragment");
        return true;
    }
    const auto* f = reinterpret_cast<const SmfFragment*>(data);
    auto it = partial_.find(from);
    if (it == partial_.end()) {
        reject(no, from, "fragment without a first fragment");
        return true;
    }
    Partial& p = it->second;
    const std::uint32_t len = f->length;
    if (f->error != 0 || len > size - SMF_FRAGMENT_HEAD || p.image.size() + len > p.expected) {
        // The sender gave up (out of memory), or the pieces do not add up:
        // the whole is lost; a user waiting for it as an answer hears so.
        const std::uint32_t req_id = reinterpret_cast<const smf_Signal_t*>(p.image.data())->reqId;
        const bool answer = ose::load_be32(p.image.data()) == SMF_RSP;
        partial_.erase(it);
        reject(no, from,
               f->error != 0 ? "sender abandoned the transfer" : "fragments do not add up");
        if (answer && pending_.count(req_id) != 0 &&
            pending_[req_id].owners.front().owner == from) {
            finish(req_id, SMF_ERR_NO_MEMORY, {});
        }
        return true;
    }
    p.image.insert(p.image.end(), data + SMF_FRAGMENT_HEAD, data + SMF_FRAGMENT_HEAD + len);
    p.since = ose::get_ticks();
    if (f->more != 0) return true;
    Partial whole = std::move(p);
    partial_.erase(it);
    if (whole.image.size() != whole.expected) {
        reject(no, from, "fragments end short of the whole");
        return true;
    }
    dispatch({ose::load_be32(whole.image.data()), whole.image.data(), whole.image.size(), from});
    return true;
}

}  // namespace broker
