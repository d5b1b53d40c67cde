// A scripted stand-in for the broker: a process that plays the broker's
// side of one conversation with the library step by step, and a library
// that is registered with it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "smf/src/embmgt/core/em_testing.h"

namespace reqtest {

using emtest::Bytes;
using emtest::Got;
using emtest::Head;

// The broker's side, run in its own process (priority 5, so it acts as
// soon as something reaches it).
struct BrokerIO {
    ose::PROCESS library = 0;

    // The next signal numbered `no` (others stay queued); empty after
    // `timeout` ms.
    Got take(ose::SIGSELECT no, ose::OSTIME timeout = 600000) {
        const ose::SIGSELECT sel[] = {1, no};
        ose::SIGNAL* sig = ose::receive_w_tmo(timeout, sel);
        if (sig == nullptr) return {};
        library = ose::sender(&sig);
        const auto* b = reinterpret_cast<std::uint8_t*>(sig);
        Got g{sig->sig_no, Bytes(b, b + ose::sigsize(&sig))};
        ose::free_buf(&sig);
        return g;
    }
    void send(ose::SIGSELECT no, const Head& h, const Bytes& tlv = {}) {
        ose::SIGNAL* sig = emtest::makeSig(no, h, tlv);
        ose::send(&sig, library);
    }
    // Answers a registration with the table identifier.
    void answerRegistration(std::uint32_t tableId) {
        const Got reg = take(SMF_REGISTER);
        send(SMF_REG_RESP, {SMF_VERSION, reg.at(8), reg.at(12), tableId});
    }
    // The response to a request of the library: its reqId, `err`, `tlv`.
    void answer(const Got& request, std::uint32_t err, const Bytes& tlv = {}) {
        send(SMF_RSP, {SMF_VERSION, request.at(8), request.at(12), request.at(24), err}, tlv);
    }
};

// A TLV entry with `n` content bytes, padded to 4.
inline Bytes entry(std::uint32_t tag, const void* content, std::size_t n) {
    Bytes out(8 + ((n + 3) & ~std::size_t{3}), 0);
    ose::store_be32(out.data(), tag);
    ose::store_be32(out.data() + 4, static_cast<std::uint32_t>(n));
    if (n != 0) std::memcpy(out.data() + 8, content, n);
    return out;
}
inline Bytes text(std::uint32_t tag, const std::string& s) {
    return entry(tag, s.c_str(), s.size() + 1);
}
inline Bytes word(std::uint32_t tag, std::uint32_t v) {
    std::uint8_t b[4];
    ose::store_be32(b, v);
    return entry(tag, b, 4);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The bytes of a signal the test holds.
inline Got got(ose::SIGNAL* sig) {
    const auto* b = reinterpret_cast<std::uint8_t*>(sig);
    return Got{sig->sig_no, Bytes(b, b + smf_sigsize(&sig))};
}

struct Broker {
    ose::PROCESS pid = 0;
    std::shared_ptr<bool> done = std::make_shared<bool>(false);

    // Starts the script; it begins with the library known.
    explicit Broker(std::function<void(BrokerIO&)> script, bool endAfter = false) {
        auto finished = done;
        const ose::PROCESS library = ose::current_process();
        pid = ose::create_process_fn(
            "VARIzovov",
            [script = std::move(script), finished, library, endAfter] {
                BrokerIO io;
                io.library = library;
                script(io);
                *finished = true;
                if (endAfter) return;
                const ose::SIGSELECT none[] = {1, 0x7FFFFFFF};
                ose::receive(none);
            },
            5);
        // The library's heap, for large answers.
        ose::OSADDRESS client = 0;
        if (ose::get_envp(0, "A", &client)) ose::set_envp(pid, "A", client);
        ose::start(pid);
    }
};

// The test table registered with `broker` (whose script first answers its
// registration with table identifier 7), connected.
inline void connect(emtest::Lib& lib, emtest::TestTable& table, const Broker& broker) {
    EXPECT_EQ(table.registerRows(), SMF_OK);
    emtest::sendFrom(broker.pid, SMF_HUNT_SIG, {});
    lib.pump();
    EXPECT_TRUE(lib->connected());
    EXPECT_EQ(lib->getTableId(table.tableIndex()), 7);
}

}  // namespace reqtest
