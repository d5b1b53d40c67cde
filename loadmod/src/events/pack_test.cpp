/*
 * Checks the two packing steps on plain byte buffers, without queueing or sending anything.
 * Buffers start out filled with 0xEE, so a byte the packer leaves alone can be told from one it
 * sets to zero. The slot tests go through pack(), which turns its arguments into the va_list that
 * evt_util_add_variable_data reads in descriptor order. The header test needs a running process
 * for the sender and time fields, so it runs under evttest::run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/testing.h"
#include "loadmod/src/events/unit.h"
#include "loadmod/src/events/units.h"

namespace {

using namespace evt_def;

// Slots of every kind and width, at unaligned offsets and out of order.
constexpr EventParam kParams[] = {
    value(80, 1), value(81, 2), value(83, 4),         text(87, 3),
    text(90, 7),  block(97, 5), hidden(text(102, 3)), value(120, 4),
};
const EventRecord kRecord = {0x123, 128, 0, 4, "x", std::size(kParams), kParams};

// The buffer must hold at least rec->sig_size bytes: the packer checks slots against the record,
// not against the vector.
void pack(std::vector<std::uint8_t>& buf, const EventRecord* rec, ...) {
    std::va_list ap;
    va_start(ap, rec);
    evt_util_add_variable_data(buf.data(), rec, ap);
    va_end(ap);
}

TEST(EvtPack, SlotsOfEveryKind) {
    std::vector<std::uint8_t> buf(kRecord.sig_size, 0xEE);
    const std::uint8_t blk[5] = {1, 2, 3, 4, 5};
    // One argument per descriptor, in table order. The first two are the same number, to show how
    // the slot width alone decides which bytes are kept.
    pack(buf, &kRecord, 0x1234, 0x1234, 0xA1B2C3D4u, "re", "abcdefghij", blk, "", -1);
    const std::uint8_t* p = buf.data();
    EXPECT_EQ(p[80], 0x34);  // low byte only
    EXPECT_EQ(p[81], 0x12);
    EXPECT_EQ(p[82], 0x34);
    EXPECT_EQ(ose::load_be32(p + 83), 0xA1B2C3D4u);
    EXPECT_STREQ(reinterpret_cast<const char*>(p + 87), "re");
    // Seven bytes are compared, so the terminating NUL at offset 96 is checked too.
    EXPECT_EQ(0, std::memcmp(p + 90, "abcdef", 7));  // cut to 6 and its NUL
    EXPECT_EQ(0, std::memcmp(p + 97, blk, 5));
    EXPECT_EQ(p[102], 0);
    EXPECT_EQ(ose::load_be32(p + 120), 0xFFFFFFFFu);
    // Bytes between and after the slots are not touched.
    for (int i : {105, 119, 124, 127}) EXPECT_EQ(p[i], 0xEE) << i;
}

TEST(EvtPack, StringCutToSlotAndNullArguments) {
    constexpr EventParam ps[] = {text(80, 3), block(84, 4)};
    const EventRecord rec = {1, 88, 0, 6, "%s", 2, ps};
    std::vector<std::uint8_t> buf(88, 0xEE);
    // The string slot of 3 keeps two characters and a NUL. The null block pointer makes its 4
    // bytes zero instead of leaving 0xEE.
    pack(buf, &rec, "abcdef", nullptr);
    EXPECT_EQ(0, std::memcmp(buf.data() + 80, "ab", 3));
    for (int i = 84; i < 88; ++i) EXPECT_EQ(buf[i], 0) << i;
    // The null moves to the string, which becomes empty. The block takes exactly four bytes, with
    // no NUL added.
    pack(buf, &rec, static_cast<const char*>(nullptr), "wxyz");
    EXPECT_EQ(buf[80], 0);
    EXPECT_EQ(0, std::memcmp(buf.data() + 84, "wxyz", 4));
}

TEST(EvtPack, SlotBeyondTheSignalIsSkippedButConsumed) {
    constexpr EventParam ps[] = {text(84, 40), value(80, 4)};
    const EventRecord rec = {1, 88, 0, 6, "%s", 2, ps};  // first slot ends at 124 > 88
    std::vector<std::uint8_t> buf(88, 0xEE);
    pack(buf, &rec, "long text", 77);
    EXPECT_EQ(buf[84], 0xEE);
    // This would not be 77 if the skipped text had left its argument in the list, as the value
    // slot would then read the string pointer.
    EXPECT_EQ(ose::load_be32(buf.data() + 80), 77u);
}

TEST(EvtPack, FixedDataFillsTheHeader) {
    auto r = evttest::run([] {
        vude_address = 0x00020300;
        std::vector<std::uint8_t> buf(88, 0xEE);
        // Stored beforehand to show that filling the header leaves the signal number as it was.
        ose::store_be32(buf.data(), 0x505);
        auto* h = reinterpret_cast<evt_Basic*>(buf.data());
        const auto before = static_cast<std::uint32_t>(ose::time(nullptr));
        evt_util_add_fixed_data(h, &amcpevt_vude_started, 0xABCD, 7, 9);
        EXPECT_EQ(h->sig_no, 0x505u);
        EXPECT_EQ(h->reserved1, 0xEEEEEEEEu);  // not ours to set
        EXPECT_EQ(h->reserved2, 0);
        EXPECT_EQ(h->event_id, 0x2000Au);
        EXPECT_EQ(h->profile_mask, 0u);
        EXPECT_EQ(h->subscriber, 7);
        EXPECT_EQ(h->realm, 9);
        EXPECT_EQ(h->header_code, 2u);
        EXPECT_EQ(h->loggable, 1);
        EXPECT_EQ(h->severity, 6u);
        EXPECT_EQ(h->ack, 0xABCDu);
        EXPECT_EQ(h->module_address, 0x00020300u);
        EXPECT_EQ(h->sender_pid, ose::current_process());
        // Not an equality, because the clock may tick between the two readings.
        EXPECT_GE(h->timestamp, before);

        // The same buffer is filled again, so loggable and severity must be rewritten for an event
        // without a format, not left from the first call.
        evt_util_add_fixed_data(h, &embmgtevt_replay_done, 0, 0, 0);
        EXPECT_EQ(h->loggable, 0);
        EXPECT_EQ(h->severity, EVT_NOT_LOGGABLE);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

}  // namespace
