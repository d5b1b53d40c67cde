// Arbitrary bytes as a received management signal, read every way the
// library reads one. The bytes of the signal's size class behind it are
// fenced off, so any read past the signal is caught.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>

#include "smf/src/embmgt/buffer/smf_signalbuffer.h"
#include "smf/src/embmgt/buffer/smf_values.h"
#include "smf/tlvlib/smf_testing.h"
#include "smf/tlvlib/tlvlib.h"

namespace {

// Every typed read of the current entry. Lists move the position, so each
// read starts again at the entry.
void read_values(smf_SignalBuffer& buf, std::uint32_t tag) {
    auto again = [&] { return buf.seek(tag); };
    bool b;
    int i;
    unsigned u;
    unsigned long ul;
    unsigned long long ull;
    double d;
    std::tm t;
    smf_MacAddress_t mac;
    smf_UdpAddress_t udp;
    smf_ConnIfIndex_t conn;
    fromSignal(b, buf);
    fromSignal(i, buf);
    fromSignal(u, buf);
    fromSignal(ul, buf);
    fromSignal(ull, buf);
    fromSignal(d, buf);
    fromSignal(t, buf);
    fromSignal(mac, buf);
    fromSignal(udp, buf);
    fromSignal(conn, buf);
    std::uint32_t len;
    const std::uint8_t* data;
    if (buf.getValue(len, data) && len > 0) {
        volatile std::uint8_t last = data[len - 1];
        (void)last;
    }
    std::string s;
    std::vector<std::uint8_t> bytes;
    std::vector<unsigned> words;
    smf_NamedIndex_t ni;
    fromSignal(s, buf);
    fromSignal(bytes, buf);
    fromSignal(words, buf);
    fromSignal(ni, buf);
    std::list<unsigned> lu;
    std::list<int> li;
    std::list<std::string> ls;
    std::list<smf_NamedIndex_t> ln;
    fromSignal(lu, buf);
    if (again()) fromSignal(li, buf);
    if (again()) fromSignal(ls, buf);
    if (again()) fromSignal(ln, buf);
    if (again()) {
        for (int n = std::min(buf.getNumEntries(), 64); n > 0 && buf.nextEntry(); --n)
            fromSignal(u, buf);
    }
}

void read_buffer(smf_SignalBuffer& buf) {
    // Tags in the order table code seeks them, some present, some not.
    for (std::uint32_t tag : {1u, 2u, 9u, 18u, 0x100u, 0x101u, 0x102u, 0x104u, 0x108u, 0x110u}) {
        if (buf.seek(tag)) read_values(buf, tag);
    }
    buf.initTlvPtrs();
    if (buf.seek(0x100)) read_values(buf, 0x100);
}

void read_signal(ose::SIGNAL* sig, std::size_t size) {
    {
        smf_SignalBuffer wrapped(sig);
        read_buffer(wrapped);
    }
    {
        smf_SignalBuffer copy(sig, true);
        read_buffer(copy);
    }
    smf_qprops_t q{};
    const char* text = nullptr;
    if (size >= SMF_HDR_SIZE + 16) std::memcpy(&q, smf_tlvdata(sig) + 8, sizeof q);
    smf_SignalBuffer::findq(sig, q, text, nullptr);
    if (smf_SignalBuffer::findq(sig, q, text, "Password:")) {
        volatile std::size_t n = std::strlen(text);
        (void)n;
    }
    unsigned v;
    for (std::uint32_t tag : {SMF_TAG_VALUE, SMF_TAG_REGSTATUS, SMF_TAG_TICKS, 0x100u})
        smf_SignalBuffer::getValue(sig, tag, v);
    if (size >= SMF_HDR_SIZE) {
        // get_field takes the caller's word for the length: give it what lies inside.
        const auto len = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(smf_hdr(sig)->tlvLen, size - SMF_HDR_SIZE));
        std::uint32_t flen;
        for (std::uint32_t tag : {SMF_TAG_VALUE, 0x100u, 0x01000100u}) {
            if (const std::uint8_t* p = get_field(smf_tlvdata(sig), len, tag, flen); p && flen) {
                volatile std::uint8_t last = p[flen - 1];
                (void)last;
            }
        }
    }
}

// One board for the whole run: its process takes the inputs one by one from
// the fuzzer's thread, which a fresh board per input would make far slower.
// While it waits for an input the process holds the CPU, so nothing else of
// the board runs; nothing else needs to.
struct Reader {
    std::mutex m;
    std::condition_variable cv;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool pending = false;

    void serve() {
        const ose::HarnessResult r = smf_test::run([this] {
            for (;;) {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [this] { return pending; });
                read_one(data, size);
                pending = false;
                cv.notify_all();
            }
        });
        // The reading process never returns: its end, a deadlock or a time-out
        // would leave the fuzzer's thread waiting, or passing while nothing is
        // read. That is a crash.
        std::fprintf(stderr, "tlv_read_fuzz: the board ended (%d)\n", static_cast<int>(r.end));
        for (const auto& line : r.error_reports) std::fprintf(stderr, "  %s\n", line.c_str());
        __builtin_trap();
    }

    void read(const std::uint8_t* d, std::size_t n) {
        std::unique_lock<std::mutex> lock(m);
        data = d;
        size = n;
        pending = true;
        cv.notify_all();
        cv.wait(lock, [this] { return !pending; });
    }

    static void read_one(const std::uint8_t* data, std::size_t size) {
        const auto sigsize = static_cast<ose::OSBUFSIZE>(std::max<std::size_t>(size, 4));
        ose::SIGNAL* sig = ose::alloc(sigsize, 0);
        std::memset(static_cast<void*>(sig), 0, sigsize);
        std::memcpy(static_cast<void*>(sig), data, size);
        {
            smf_test::FenceTail fence(sig);
            read_signal(sig, sigsize);
        }
        ose::free_buf(&sig);
    }
};

Reader* reader() {
    // Left running when the fuzzer exits; never destroyed.
    static Reader* r = [] {
        auto* made = new Reader;
        std::thread([made] { made->serve(); }).detach();
        return made;
    }();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reader()->read(data, std::min<std::size_t>(size, 60000));
    return 0;
}
