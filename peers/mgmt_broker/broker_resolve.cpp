// Resolve requests: names and indices of the broker's own name space, kept
// in its database so that an index stays the same across restarts.
#include <cstring>

#include "peers/mgmt_broker/broker_process.h"
#include "smf/src/embmgt/framework/smf_err.h"
#include "smf/src/embmgt/plain/em_resolve_sig.h"

namespace broker {

namespace {

constexpr std::size_t kNameArea = 20;    // resolve-by-name texts
constexpr std::size_t kContextAt = 16;   // resolve-by-index context
constexpr std::size_t kAnswerArea = 28;  // resolve answer texts

// The NUL-terminated text at `offset`, wholly inside data[0, size).
std::optional<std::string> text_at(const std::uint8_t* data, std::size_t size,
                                   std::uint64_t offset) {
    // Must come before the search, because size - offset would wrap for an offset past the end.
    // With 30 bytes, offset 30 is refused and offset 29 passes just when that byte is the NUL.
    if (offset >= size) return std::nullopt;
    const void* nul = std::memchr(data + offset, 0, size - offset);
    if (nul == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data + offset),
                       static_cast<const std::uint8_t*>(nul) - (data + offset));
}

void answer(ose::PROCESS to, std::uint32_t realm, std::uint32_t result, std::uint32_t index,
            const std::string& context, const std::string& name) {
    // Both texts travel with their NULs behind the fixed header. For context "ab" and name "x"
    // that is 3 + 2 = 5 bytes, with nameOffset 3.
    const std::size_t size = EM_RESOLVE_RESP_HDR + context.size() + 1 + name.size() + 1;
    ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(size), SMF_RESOLVE_RESP);
    // Clears everything but the signal number that alloc has set, so no old buffer contents go out
    // in fields left unset.
    std::memset(reinterpret_cast<std::uint8_t*>(sig) + 4, 0, size - 4);
    auto* r = reinterpret_cast<em_ResolveResp_t*>(sig);
    r->version = SMF_VERSION;
    r->realm = realm;
    r->result = result;
    r->index = index;
    r->contextOffset = 0;
    r->nameOffset = static_cast<std::uint32_t>(context.size() + 1);
    std::memcpy(r->texts, context.c_str(), context.size() + 1);
    std::memcpy(r->texts + context.size() + 1, name.c_str(), name.size() + 1);
    ose::send(&sig, to);
}

}  // namespace

void BrokerProcess::onResolveName(const Message& m) {
    if (m.size < kNameArea) return reject(m, "shorter than a resolve request");
    const std::uint32_t realm = ose::load_be32(m.data + 8);
    // Both offsets come from the sender and count from the text area at byte 20. They are added in
    // 64 bits, so that a huge one lands outside the signal and doesn't wrap back into it.
    const auto name =
        text_at(m.data, m.size, kNameArea + std::uint64_t{ose::load_be32(m.data + 12)});
    const auto context =
        text_at(m.data, m.size, kNameArea + std::uint64_t{ose::load_be32(m.data + 16)});
    if (!name || !context) return reject(m, "texts outside the signal");
    // Refused before the store is asked, so the empty name gets no index. Failed lookups by name
    // carry 0xFFFFFFFF as the index.
    if (name->empty())
        return answer(m.from, realm, SMF_ERR_UNSUPPORTED, 0xFFFFFFFF, *context, *name);
    const auto index = context_->store().resolve_name(realm, *context, *name);
    if (!index) {
        reject(m, "database: " + context_->store().last_error());
        return answer(m.from, realm, SMF_ERR_NO_MEMORY, 0xFFFFFFFF, *context, *name);
    }
    answer(m.from, realm, 0, *index, *context, *name);
}

void BrokerProcess::onResolveIndex(const Message& m) {
    // Asks for at least one byte of context, enough for the NUL of an empty one; this also covers
    // the fixed fields read below.
    if (m.size < kContextAt + 1) return reject(m, "shorter than a resolve request");
    const auto* req = reinterpret_cast<const em_ResolveIndex_t*>(m.data);
    const std::uint32_t realm = req->realm;
    const std::uint32_t index = req->index;
    const auto context = text_at(m.data, m.size, kContextAt);
    if (!context) return reject(m, "context text outside the signal");
    // An index is looked up within its realm and context, so the number alone does not name
    // anything.
    const auto name = context_->store().resolve_index(realm, *context, index);
    // The requested index is echoed with an empty name, so the asker can still match the answer to
    // its question.
    if (!name) return answer(m.from, realm, SMF_ERR_NO_ROW, index, *context, "");
    answer(m.from, realm, 0, index, *context, *name);
}

}  // namespace broker
