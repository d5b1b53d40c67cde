// Arbitrary bytes as a received management signal, read every way the
// library reads one. The bytes of the signal's size class behind it are
// fenced off, so any read past the signal is caught.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>

#include "smf/src/embmgt/buffer/smf_signalbuffer.h"
#include "smf/src/embmgt/buffer/smf_values.h"
#include "smf/tlvlib/fuzz_board.h"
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

void read_one(const std::uint8_t* data, std::size_t size) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static smf_test::FuzzBoard* board = smf_test::FuzzBoard::start("tlv_read_fuzz", read_one);
    board->feed(data, std::min<std::size_t>(size, 60000));
    return 0;
}
