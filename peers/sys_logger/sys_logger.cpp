/*
 * Runs the process that collects event formats and the store that holds them. The process
 * announces itself to the name server, then loops over incoming signals; each registration is
 * parsed and lands in the store either as a format or as a refusal, and is acknowledged if it asks
 * for that. The store is shared with other threads, so each of its methods takes the same lock and
 * hands out copies.
 */
#include "peers/sys_logger/sys_logger.h"

#include <cstdio>
#include <cstring>

#include "loadmod/src/events/record.h"
#include "peers/sys_logger/peer_service.h"

namespace peers {

void FormatStore::add(EventFormat f) {
    std::lock_guard lock(m_);
    // Counts each accepted registration, while a repeated id replaces its format. Two
    // registrations of one event give registrations() 2 and size() 1.
    ++registrations_;
    // std::move is only a cast, so f.id is still intact when it is used as the key.
    formats_[f.id] = std::move(f);
}

// Returns a copy, since another registration may replace the entry as soon as the lock is
// released.
std::optional<EventFormat> FormatStore::find(std::uint32_t id) const {
    std::lock_guard lock(m_);
    auto it = formats_.find(id);
    if (it == formats_.end()) return std::nullopt;
    return it->second;
}

std::size_t FormatStore::size() const {
    std::lock_guard lock(m_);
    return formats_.size();
}

unsigned FormatStore::registrations() const {
    std::lock_guard lock(m_);
    return registrations_;
}

std::vector<std::string> FormatStore::refused() const {
    std::lock_guard lock(m_);
    return refused_;
}

void FormatStore::refuse(std::string why) {
    std::lock_guard lock(m_);
    refused_.push_back(std::move(why));
}

// Checks the sizes before it reads the text, and sets *why only when it refuses.
std::optional<EventFormat> parse_format_register(const void* sig, std::size_t size,
                                                 std::string* why) {
    if (size < sizeof(evt_FormatRegister)) {
        *why = "registration of " + std::to_string(size) + " bytes is shorter than its head";
        return std::nullopt;
    }
    const auto* r = static_cast<const evt_FormatRegister*>(sig);
    const std::uint32_t len = r->format_len;
    // The head is known to fit by now, so this cannot wrap.
    const std::size_t room = size - sizeof(evt_FormatRegister);
    const char* text = reinterpret_cast<const char*>(r + 1);
    // The length includes the terminator, so "bad" counts as 4. The order matters: zero and
    // oversized lengths are ruled out before text[len - 1] is read.
    if (len == 0 || len > room || text[len - 1] != '\0') {
        char id[16];
        std::snprintf(id, sizeof id, "0x%x", static_cast<unsigned>(r->event_id));
        *why = std::string("registration of event ") + id + ": format length " +
               std::to_string(len) + " does not fit its " + std::to_string(room) + " bytes";
        return std::nullopt;
    }
    EventFormat f;
    f.id = r->event_id;
    f.severity = r->severity;
    // strlen stops inside the signal because the last byte was checked to be zero. A zero byte
    // earlier in the text ends the format there.
    f.format.assign(text, std::strlen(text));
    // The slot list ends at the first unused (zero-length) entry.
    for (std::uint32_t i = 0; i < EVT_MAX_REGISTERED && r->lengths[i] != 0; ++i) {
        f.slots.push_back({r->offsets[i], r->lengths[i]});
    }
    return f;
}

namespace {

void serve(const std::shared_ptr<FormatStore>& store, const std::string& system) {
    peer_ns_hunt();
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        if (sig == nullptr) return;
        switch (sig->sig_no) {
            case PEER_NS_FOUND:
                // peer_ns_add frees the signal, so the loop continues past the free_buf below.
                peer_ns_add(&sig, "sysLogger", system);
                continue;
            case EVT_FORMAT_REGISTER: {
                std::string why;
                auto f = parse_format_register(sig, ose::sigsize(&sig), &why);
                if (f) {
                    store->add(std::move(*f));
                } else {
                    store->refuse(why);
                }
                // Byte 8 asks for the answer even when the rest is unusable,
                // so that the sender is never left waiting.
                const auto* head = ose::view<evt_FormatRegister>(sig);
                // A signal too short for the layout has no view, so the flag is read as a raw
                // byte, and only if the signal is long enough to contain it.
                const bool wants_ack =
                    head != nullptr
                        ? head->wait_ack != 0
                        : ose::sigsize(&sig) > 8 && reinterpret_cast<std::uint8_t*>(sig)[8];
                if (wants_ack) {
                    ose::SIGNAL* ack = ose::alloc(sizeof(evt_NumberOnly), EVT_FORMAT_ACK);
                    // The sender is taken from the request, so the answer must go out before the
                    // request is freed.
                    ose::send(&ack, ose::sender(&sig));
                }
                break;
            }
            default:
                break;
        }
        ose::free_buf(&sig);
    }
}

}  // namespace

SysLogger start_sys_logger(ose::Kernel& kernel, ose::OSPRIORITY priority,
                           std::shared_ptr<FormatStore> formats, const std::string& system) {
    SysLogger out;
    // A caller that passes a store shares it with the process; otherwise a new one is made. Either
    // way it is returned in the handle.
    out.formats = formats != nullptr ? std::move(formats) : std::make_shared<FormatStore>();
    const std::string sys = system.empty() ? kernel.system_name() : system;
    auto store = out.formats;
    // The body captures its own store pointer and name by value, because it runs on after this
    // function has returned.
    out.pid = kernel.spawn(
        "sysLogger", [store, sys] { serve(store, sys); }, priority);
    return out;
}

}  // namespace peers
