// The NTC client.
#include "loadmod/src/core/ntc_client.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "loadmod/src/memory/nalloc.h"

int ntc_error = 0;

namespace {

constexpr ose::OSTIME kServerHuntMs = 5000;
constexpr ose::OSTIME kForeverMs = 0xFFFFFFFFu;

NtcClient& module_client() {
    static NtcClient client(&ntc_error);
    return client;
}

std::uint64_t now_ms() {
    ose::OSTICK micros = 0;
    const ose::OSTICK ticks = ose::get_systime(&micros);
    return (std::uint64_t{ticks} * ose::system_tick() + micros) / 1000;
}

// Waits for `answer` or the attach signal of the server, from the server
// only. Null when the caller is being ended.
ose::SIGNAL* wait_server(ose::PROCESS server, ose::SIGSELECT answer) {
    const ose::SIGSELECT sel[] = {2, kNtcClientAttachSig, answer};
    return ose::receive_from(kForeverMs, sel, server);
}

std::uint32_t status_of(ose::SIGNAL* sig, ose::OSBUFSIZE need) {
    ose::SIGNAL* s = sig;
    if (ose::sigsize(&s) < need) return NTC_EBADF;
    return reinterpret_cast<VudeRequestHeader*>(sig)->status;
}

}  // namespace

ose::PROCESS vude_timed_hunt(const char* name, ose::OSTIME ms) {
    ose::SIGNAL* h = nalloc(kNtcRequestSize, kNtcHuntSig);
    if (h == nullptr) return 0;
    ose::PROCESS pid = 0;
    ose::hunt(name, 0, &pid, &h);
    const std::uint64_t deadline = now_ms() + ms;
    static const ose::SIGSELECT sel[] = {1, kNtcHuntSig};
    for (;;) {
        const std::uint64_t now = now_ms();
        const auto left = static_cast<ose::OSTIME>(now < deadline ? deadline - now : 0);
        ose::SIGNAL* s = ose::receive_w_tmo(left, sel);
        if (s == nullptr) return 0;
        const ose::PROCESS from = ose::sender(&s);
        ose::free_buf(&s);
        // A late answer to an earlier hunt that gave up may come first.
        ose::PROCESS current = 0;
        if (ose::hunt(name, 0, &current, nullptr) && current == from) return from;
    }
}

NtcClient::Slot* NtcClient::slot(int fd) {
    if (fd < 0 || fd >= static_cast<int>(kNtcSlots) || slots_[fd].server == 0) return nullptr;
    return &slots_[fd];
}

int NtcClient::fail(int code) {
    *error_ = code;
    return -1;
}

void NtcClient::reset() {
    std::fill(std::begin(slots_), std::end(slots_), Slot{});
}

int NtcClient::open(const char* server, const char* file) {
    if (server == nullptr || file == nullptr) return fail(NTC_ENOTFOUND);
    const std::size_t length = std::strlen(file);
    if (length > kNtcOpenNameRoom) return fail(NTC_ENAMETOOLONG);
    Slot* s = std::find_if(std::begin(slots_), std::end(slots_),
                           [](const Slot& x) { return x.server == 0; });
    if (s == std::end(slots_)) return fail(NTC_ENOSLOT);
    const ose::PROCESS pid = vude_timed_hunt(server, kServerHuntMs);
    if (pid == 0) return fail(NTC_ENOTFOUND);

    ose::SIGNAL* gone = nalloc(16, kNtcClientAttachSig);
    ose::SIGNAL* req = nalloc(kNtcRequestSize, kNtcOpenReq);
    if (gone == nullptr || req == nullptr) {
        if (gone != nullptr) ose::free_buf(&gone);
        if (req != nullptr) ose::free_buf(&req);
        return fail(NTC_ENOMEM);
    }
    std::memset(reinterpret_cast<char*>(req) + 4, 0, kNtcRequestSize - 4);
    std::memcpy(reinterpret_cast<NtcOpenReq*>(req)->u.name, file, length);
    ose::OSATTREF ref = ose::attach(&gone, pid);
    ose::send(&req, pid);

    ose::SIGNAL* a = wait_server(pid, kNtcOpenReq + 1);
    if (a == nullptr) {
        ose::detach(&ref);
        return fail(NTC_ESERVER_ENDED);
    }
    if (a->sig_no == kNtcClientAttachSig) {
        ose::free_buf(&a);
        return fail(NTC_ENOTFOUND);
    }
    const std::uint32_t status = status_of(a, sizeof(NtcOpenReq));
    const std::uint32_t index =
        status == 0 ? std::uint32_t{reinterpret_cast<NtcOpenReq*>(a)->u.slot} : 0;
    ose::free_buf(&a);
    if (status != 0 || index >= kNtcSlots) {
        ose::detach(&ref);
        return fail(status != 0 ? static_cast<int>(status) : NTC_EBADF);
    }
    *s = Slot{pid, ref, index};
    return static_cast<int>(s - slots_);
}

ose::SIGNAL* NtcClient::exchange(Slot& s, ose::SIGSELECT no, std::uint32_t value) {
    ose::SIGNAL* req = nalloc(kNtcRequestSize, no);
    if (req == nullptr) {
        *error_ = NTC_ENOMEM;
        return nullptr;
    }
    std::memset(reinterpret_cast<char*>(req) + 4, 0, kNtcRequestSize - 4);
    auto* r = reinterpret_cast<NtcSlotReq*>(req);
    r->slot = s.index;
    r->value = value;
    ose::send(&req, s.server);
    ose::SIGNAL* a = wait_server(s.server, no + 1);
    if (a == nullptr) *error_ = NTC_ESERVER_ENDED;
    return a;
}

int NtcClient::read(int fd, char* buffer, std::uint32_t size) {
    Slot* s = slot(fd);
    if (s == nullptr) return fail(NTC_EBADF);
    size = std::min<std::uint32_t>(size, INT_MAX);
    ose::SIGNAL* a = exchange(*s, kNtcReadReq, size);
    if (a == nullptr) return -1;
    std::uint32_t got = 0;
    for (;;) {
        if (a->sig_no == kNtcClientAttachSig) {
            ose::free_buf(&a);
            *s = Slot{};
            return fail(NTC_ESERVER_ENDED);
        }
        const std::uint32_t status = status_of(a, offsetof(NtcReadAnswer, data));
        if (status != 0) {
            ose::free_buf(&a);
            return fail(static_cast<int>(status));
        }
        const auto* ans = reinterpret_cast<const NtcReadAnswer*>(a);
        ose::SIGNAL* held = a;
        const std::size_t room = ose::sigsize(&held) - offsetof(NtcReadAnswer, data);
        const std::uint32_t n =
            std::min<std::uint32_t>({ans->count, static_cast<std::uint32_t>(room), size - got});
        std::memcpy(buffer + got, ans->data, n);
        got += n;
        const bool more = ans->more != 0;
        ose::free_buf(&a);
        if (!more) return static_cast<int>(got);
        a = wait_server(s->server, kNtcReadReq + 1);
        if (a == nullptr) return fail(NTC_ESERVER_ENDED);
    }
}

long NtcClient::seek(int fd, long position) {
    if (position < 0) return fail(NTC_ENEGPOS);
    Slot* s = slot(fd);
    if (s == nullptr) return fail(NTC_EBADF);
    // A position past 32 bits (a 64-bit long) is past every file's end.
    const auto wire = static_cast<std::uint32_t>(
        std::min<unsigned long>(static_cast<unsigned long>(position), 0xFFFFFFFFul));
    ose::SIGNAL* a = exchange(*s, kNtcSeekReq, wire);
    if (a == nullptr) return -1;
    if (a->sig_no == kNtcClientAttachSig) {
        ose::free_buf(&a);
        *s = Slot{};
        return fail(NTC_ESERVER_ENDED);
    }
    const std::uint32_t status = status_of(a, sizeof(VudeRequestHeader));
    ose::free_buf(&a);
    if (status != 0) return fail(static_cast<int>(status));
    return position;
}

int NtcClient::close(int fd) {
    Slot* s = slot(fd);
    if (s == nullptr) return fail(NTC_EBADF);
    ose::SIGNAL* a = exchange(*s, kNtcCloseReq, 0);
    if (a == nullptr) return -1;
    if (a->sig_no == kNtcClientAttachSig) {
        ose::free_buf(&a);
        *s = Slot{};
        return -1;
    }
    const std::uint32_t status = status_of(a, sizeof(VudeRequestHeader));
    ose::free_buf(&a);
    if (status != 0) return fail(static_cast<int>(status));
    ose::detach(&s->attach);
    *s = Slot{};
    return 0;
}

int ntc_open(const char* server, const char* file) {
    return module_client().open(server, file);
}
int ntc_read(int fd, char* buffer, std::uint32_t size) {
    return module_client().read(fd, buffer, size);
}
long ntc_seek(int fd, long position) {
    return module_client().seek(fd, position);
}
int ntc_close(int fd) {
    return module_client().close(fd);
}
void ntc_client_reset() {
    module_client().reset();
}
