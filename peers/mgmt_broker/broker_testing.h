// Shared by the broker's tests: a test process that plays a library or a
// management user by hand, beside "ose_ns" and a broker.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/mgmt_broker/broker_signals.h"
#include "peers/mgmt_broker/mgmt_broker.h"
#include "peers/ose_ns/ose_ns.h"

namespace broker::testing {

// The content carries its terminating NUL, so text(1, "") is an entry of one zero byte, not an
// entry without content.
inline TlvField text(std::uint32_t tag, const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return {tag, b};
}
// The value is laid out high byte first, the order that load_be32 reads back: 0x0102 becomes 00 00
// 01 02.
inline TlvField word(std::uint32_t tag, std::uint32_t v) {
    return {tag, Bytes{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                       std::uint8_t(v)}};
}

// A received management signal, read from its bytes.
struct Got {
    ose::SIGSELECT no = 0;
    Bytes bytes;
    // Offsets count from the start of the signal, with the signal number in bytes 0 to 3. Nothing
    // is checked here, so the signal must hold at least offset + 4 bytes.
    std::uint32_t at(std::size_t offset) const { return ose::load_be32(bytes.data() + offset); }
    std::uint16_t flags() const { return std::uint16_t((bytes[36] << 8) | bytes[37]); }
    // The word at offset 72 is the length of the TLV data behind the header. value() throws when
    // the data does not parse, so this is for signals expected to be well formed.
    Fields fields() const { return parse_fields(bytes.data() + SMF_HDR_SIZE, at(72)).value(); }
};

// The bytes are copied out before the buffer is freed, so a Got stays usable for as long as the
// test wants it. Nullopt means that nothing came within `ms`.
inline std::optional<Got> receive(ose::OSTIME ms = 50) {
    static const ose::SIGSELECT any[] = {0};
    ose::SIGNAL* sig = ose::receive_w_tmo(ms, any);
    if (sig == nullptr) return std::nullopt;
    ose::SIGNAL* s = sig;
    const auto size = ose::sigsize(&s);
    Got g{sig->sig_no,
          Bytes(reinterpret_cast<std::uint8_t*>(sig), reinterpret_cast<std::uint8_t*>(sig) + size)};
    ose::free_buf(&sig);
    return g;
}

// Collecting ends at the first 50 ms of silence. An empty result therefore also means that the
// broker had that long to handle what was sent, and tests rely on this before they look at the
// context.
inline std::vector<Got> receiveAll() {
    std::vector<Got> out;
    while (auto g = receive()) out.push_back(std::move(*g));
    return out;
}

// The hunt runs anew at each call and does not wait, so after a restart the new broker is found.
inline ose::PROCESS broker() {
    ose::PROCESS pid = 0;
    EXPECT_TRUE(ose::hunt(kBrokerName, 0, &pid, nullptr));
    return pid;
}

struct Head {
    std::uint32_t version = SMF_VERSION;
    std::uint32_t subRealm = 0;
    std::uint32_t reqId = 0;
    std::uint32_t tableId = 0;
    std::uint32_t tableVersion = 1;
    std::uint16_t flags = 0;
    std::uint32_t err = 0;
};

// A `to` of 0 sends to the broker.
inline void sendSmf(ose::SIGSELECT no, const Head& h, const Fields& tlv, ose::PROCESS to = 0) {
    smf_Signal_t head{};
    head.version = h.version;
    head.subRealm = h.subRealm;
    head.reqId = h.reqId;
    head.tableId = h.tableId;
    head.tableVersion = h.tableVersion;
    head.flags = h.flags;
    head.err = h.err;
    send_image(smf_image(no, head, encode_fields(tlv)), to != 0 ? to : broker());
}

inline void sendRaw(ose::SIGSELECT no, const Bytes& bytes) {
    ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(bytes.size()), no);
    // The first four bytes of `bytes` are passed over because alloc has already put `no` there.
    // `bytes` must hold at least those four.
    std::memcpy(reinterpret_cast<std::uint8_t*>(sig) + 4, bytes.data() + 4, bytes.size() - 4);
    ose::send(&sig, broker());
}

// Registers `table` and returns the answer.
inline Got registerTable(const std::string& table, Head h = {}, Fields keys = {}) {
    Fields tlv = {text(SMF_TAG_TABLENAME, table)};
    tlv.insert(tlv.end(), keys.begin(), keys.end());
    sendSmf(SMF_REGISTER, h, tlv);
    auto g = receive();
    EXPECT_TRUE(g.has_value()) << "no answer to the registration of " << table;
    return g.value_or(Got{});
}

// Runs `body` as a library process beside "ose_ns" and a broker on `store`.
inline void withBroker(std::shared_ptr<BrokerStore> store,
                       std::function<void(BrokerContext&)> body) {
    // The setup closure and this function share ownership, so the reference given to `body` holds
    // for the whole run.
    auto context = std::make_shared<BrokerContext>(std::move(store), "sys");
    ose::HarnessOptions options;
    options.setup = [context](ose::Kernel& k) {
        ose_ns_start(k);
        start_mgmt_broker(k, context);
    };
    ose::HarnessResult r = ose::run_process([&] { body(*context); }, options);
    EXPECT_TRUE(r.body_finished);
    for (const std::string& report : r.error_reports) ADD_FAILURE() << report;
}

inline std::shared_ptr<BrokerStore> memoryStore() {
    std::string error;
    return BrokerStore::open("", error);
}

// A directory of its own under /tmp, removed with all it holds.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/broker_db_XXXXXX";
        if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
        EXPECT_FALSE(path_.empty()) << "no temporary directory";
    }
    ~TempDir() {
        // The path is empty when the directory could not be made; then there is nothing to remove.
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The database file at `path` as another host process left it: that process
// opens it, runs `fill` and ends; then it is opened here, as a restarted
// broker would. None when either part failed.
inline std::shared_ptr<BrokerStore> storeFromAnotherProcess(const std::string& path,
                                                            void (*fill)(BrokerStore&)) {
    const pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child < 0) return nullptr;
    // The child leaves by _exit, so it neither returns into the test nor runs the exit handlers
    // inherited from the parent. The store's destructor does not run either, so `fill` must have
    // its rows written when it returns. Status 3 means that the store did not open, 4 that an
    // expectation failed.
    if (child == 0) {
        std::string error;
        auto store = BrokerStore::open(path, error);
        if (store == nullptr) _exit(3);
        fill(*store);
        _exit(::testing::Test::HasFailure() ? 4 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const bool written = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(written) << "the writing process ended with " << status;
    if (!written) return nullptr;
    std::string error;
    auto store = BrokerStore::open(path, error);
    EXPECT_NE(store, nullptr) << error;
    return store;
}

// Reassembles what the broker sent in fragments, as the library would.
inline Bytes reassemble(const std::vector<Got>& got, std::size_t& pieces) {
    Bytes out;
    pieces = 0;
    // The first signal that is not a fragment is taken whole, header included; each fragment then
    // adds only what follows its own head. A zero in byte 12 marks the last fragment, and whatever
    // comes after it, such as the end of the replay, is left alone.
    for (const Got& g : got) {
        if (g.no == SMF_FRAGMENT) {
            EXPECT_EQ(g.at(4), SMF_VERSION);
            EXPECT_EQ(g.at(8), 0u);
            const std::uint32_t n = g.at(16);
            EXPECT_EQ(g.bytes.size(), SMF_FRAGMENT_HEAD + n);
            out.insert(out.end(), g.bytes.begin() + SMF_FRAGMENT_HEAD, g.bytes.end());
            ++pieces;
            if (g.bytes[12] == 0) break;
        } else if (out.empty()) {
            EXPECT_NE(g.flags() & SMF_FLAG_MOREFRAGS, 0) << "first fragment";
            EXPECT_EQ(g.bytes.size(), SMF_MAX_POOL_SIGSIZE);
            out = g.bytes;
            ++pieces;
        }
    }
    return out;
}

}  // namespace broker::testing
