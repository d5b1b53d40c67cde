// Test helpers for the management library: a board with the heap, a test
// table with every kind of field, a receive loop as the library's process
// runs it, a recording stand-in for the broker and signals sent as if from it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/core/em_lib.h"
#include "smf/src/embmgt/framework/test_table.h"
#include "utils/src/messaging/dispatch.h"
#include "utils/src/messaging/dispatch_testing.h"

namespace emtest {

using Bytes = std::vector<std::uint8_t>;

// Runs `body` as the library's process (named "lib") with a heap, on a
// kernel of system "sys" whose name its block carries; `setup` adds peers.
inline void run(std::function<void()> body, std::function<void(ose::Kernel&)> setup = {}) {
    // Without an event manager every event waits in the early-event queue
    // on this heap, and no VUDE grows it: room for many.
    const ose::HarnessResult r =
        msgtest::run(std::move(body), std::move(setup), "sys_1", std::size_t{4} << 20);
    EXPECT_TRUE(r.body_finished) << r.err;
    for (const std::string& report : r.error_reports) ADD_FAILURE() << report;
}

// Dispatches what arrives until nothing came for `quietMs`; returns the
// numbers of the signals that no handler took (freed here).
inline std::vector<ose::SIGSELECT> pump(void* dispatcher, ose::OSTIME quietMs = 20) {
    static const ose::SIGSELECT any[] = {0};
    std::vector<ose::SIGSELECT> unhandled;
    while (ose::SIGNAL* sig = ose::receive_w_tmo(quietMs, any)) {
        const ose::SIGSELECT no = sig->sig_no;
        unsigned char taken = 0;
        const int rc = dispatch_DispatchSignal(dispatcher, sig, &taken);
        if (rc == DISPATCH_NO_HANDLER) unhandled.push_back(no);
        if (rc != DISPATCH_OK || taken == 0) smf_free_buf(&sig);
    }
    return unhandled;
}

// One signal a stand-in received.
struct Got {
    ose::SIGSELECT no = 0;
    Bytes bytes;
    std::uint32_t at(std::size_t offset) const {
        return offset + 4 <= bytes.size() ? ose::load_be32(bytes.data() + offset) : 0;
    }
    std::uint16_t flags() const { return std::uint16_t((bytes[36] << 8) | bytes[37]); }
    Bytes tlv() const {
        const std::uint32_t len = at(72);
        return Bytes(bytes.begin() + SMF_HDR_SIZE, bytes.begin() + SMF_HDR_SIZE + len);
    }
};

// A process that keeps every signal it receives; it answers nothing.
struct Recorder {
    ose::PROCESS pid = 0;
    std::shared_ptr<std::vector<Got>> got = std::make_shared<std::vector<Got>>();

    // Of the kernel, from a test process.
    static Recorder start(const char* name = "fakebroker") {
        Recorder r;
        auto got = r.got;
        r.pid = ose::create_process_fn(
            name,
            [got] {
                static const ose::SIGSELECT any[] = {0};
                for (;;) {
                    ose::SIGNAL* sig = ose::receive(any);
                    if (sig == nullptr) return;
                    ose::SIGNAL* s = sig;
                    const auto size = ose::sigsize(&s);
                    const auto* b = reinterpret_cast<std::uint8_t*>(sig);
                    got->push_back({sig->sig_no, Bytes(b, b + size)});
                    ose::free_buf(&sig);
                }
            },
            5);
        ose::start(r.pid);
        return r;
    }
    std::vector<Got> take(ose::SIGSELECT no) {
        std::vector<Got> out;
        for (auto it = got->begin(); it != got->end();) {
            if (it->no == no) {
                out.push_back(*it);
                it = got->erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
};

// A TLV entry.
inline Bytes entry(std::uint32_t tag, const Bytes& content) {
    Bytes out(8);
    ose::store_be32(out.data(), tag);
    ose::store_be32(out.data() + 4, static_cast<std::uint32_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    out.resize((out.size() + 3) & ~std::size_t{3}, 0);
    return out;
}
inline Bytes textEntry(std::uint32_t tag, const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return entry(tag, b);
}
inline Bytes wordEntry(std::uint32_t tag, std::uint32_t v) {
    Bytes b(4);
    ose::store_be32(b.data(), v);
    return entry(tag, b);
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Head {
    std::uint32_t version = SMF_VERSION;
    std::uint32_t subRealm = 0;
    std::uint32_t reqId = 0;
    std::uint32_t tableId = 0;
    std::uint32_t err = 0;
    std::uint16_t flags = 0;
    std::uint32_t mgmtPid = 0;
};

// A management signal (80 + data bytes) with this header and TLV data.
inline ose::SIGNAL* makeSig(ose::SIGSELECT no, const Head& h, const Bytes& tlv = {}) {
    const auto size = static_cast<ose::OSBUFSIZE>(SMF_MIN_SIGSIZE + tlv.size());
    ose::SIGNAL* sig = ose::alloc(size, no);
    std::memset(reinterpret_cast<std::uint8_t*>(sig) + 4, 0, size - 4);
    smf_Signal_t* s = smf_hdr(sig);
    s->version = h.version;
    s->subRealm = h.subRealm;
    s->reqId = h.reqId;
    s->tableId = h.tableId;
    s->tableVersion = 1;
    s->err = h.err;
    s->flags = h.flags;
    s->mgmtPid = h.mgmtPid;
    s->tlvLen = static_cast<std::uint32_t>(tlv.size());
    if (!tlv.empty()) std::memcpy(smf_tlvdata(sig), tlv.data(), tlv.size());
    return sig;
}

// Sends a management signal to the caller as if from `from`.
inline void sendFrom(ose::PROCESS from, ose::SIGSELECT no, const Head& h, const Bytes& tlv = {}) {
    ose::SIGNAL* sig = makeSig(no, h, tlv);
    ose::send_w_s(&sig, from, ose::current_process());
}

// The test table with every operation: each call is logged, and `answer`
// decides the result (after `act`, which may set fields or ask questions).
class TestTable : public em_testBaseTable {
  public:
    using em_testBaseTable::em_testBaseTable;
    struct Call {
        ose::SIGSELECT op;
        std::string name;
        unsigned slot;
        std::uint16_t flags;
    };
    std::vector<Call> calls;
    smf_err answer = SMF_OK;
    std::function<void(TestTable&)> act;

    smf_err get_imp() override { return run(SMF_GET); }
    smf_err next_imp() override { return run(SMF_NEXT); }
    smf_err create_imp() override { return run(SMF_CREATE); }
    smf_err modify_imp() override { return run(SMF_MODIFY); }
    smf_err remove_imp() override { return run(SMF_DELETE); }

  private:
    smf_err run(ose::SIGSELECT op) {
        calls.push_back({op, name, slot, std::uint16_t(smf_hdr(currentRequest())->flags)});
        if (act) act(*this);
        return answer;
    }
};

// A library on a fresh dispatcher, initialised, cleaned up at the end.
struct Lib {
    void* disp = nullptr;
    std::unique_ptr<em_Lib> lib;
    Lib() {
        EXPECT_EQ(dispatch_Init(&disp), DISPATCH_OK);
        lib = std::make_unique<em_Lib>(disp, 0);
        EXPECT_EQ(lib->init(nullptr), 0);
    }
    ~Lib() {
        lib.reset();
        dispatch_Cleanup(disp);
    }
    em_Lib* operator->() { return lib.get(); }
    std::vector<ose::SIGSELECT> pump(ose::OSTIME quietMs = 20) {
        return emtest::pump(disp, quietMs);
    }
};

// Lets the library find the stand-in broker and answers its one
// registration with table identifier `tableId`. Wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop the test where it fails.
inline void connectAndRegister(Lib& lib, Recorder& broker, std::uint32_t tableId = 7) {
    sendFrom(broker.pid, SMF_HUNT_SIG, {});
    lib.pump();
    const std::vector<Got> regs = broker.take(SMF_REGISTER);
    ASSERT_EQ(regs.size(), 1u);
    sendFrom(broker.pid, SMF_REG_RESP, {SMF_VERSION, 0, regs[0].at(12), tableId});
    lib.pump();
}

}  // namespace emtest
