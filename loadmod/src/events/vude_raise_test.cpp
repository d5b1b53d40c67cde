/*
 * Raises events through the typed calls and reads the stored bytes back at fixed offsets. The body
 * sets no readiness condition, so the events stay in the pending queue, where their order and
 * contents can be checked without an event manager. Numbers in the event data are read as
 * big-endian.
 */
#include "loadmod/src/events/vude_raise.h"

#include <gtest/gtest.h>

#include "loadmod/src/events/testing.h"

namespace {

// The queue is a ring whose head is pending_events itself, so the walk ends on returning to it.
// The cast relies on the links being at the start of a SavedEvent. The pointers are borrowed and
// hold only while the events stay queued.
std::vector<const SavedEvent*> queued() {
    std::vector<const SavedEvent*> out;
    for (dblq* q = pending_events->next; q != pending_events; q = q->next) {
        out.push_back(reinterpret_cast<const SavedEvent*>(q));
    }
    return out;
}

const char* text_at(const SavedEvent* e, std::size_t off) {
    return reinterpret_cast<const char*>(e->data + off);
}

TEST(EvtVudeRaise, EachCallFillsItsRecordsSlots) {
    auto r = evttest::run([] {
        // Wider than 32 bits where pointers are; the slot takes the low 32.
        const auto entry = static_cast<std::uintptr_t>((std::uint64_t{0x7F} << 32) | 0x12345678u);
        EXPECT_EQ(evt_raise_process_created(1, "poc_with_a_rather_long_name_indeed", entry, 8192,
                                            0x1FF, 7, 0x10005, 0x1ABCD, 0x10009),
                  1);
        evt_raise_build_info("lm", "R1", "50107", "built today");
        evt_raise_heap_error1("free: Attempting to free memory twice", 0xDEADBEEF);
        evt_raise_vude_started("re");
        evt_raise_missing_arglist();
        evt_raise_ezns_failure(6);
        evt_raise_too_many_bufsizes(9);
        const auto q = queued();
        ASSERT_EQ(q.size(), 7u);
        // In the order of the calls above, which shows that the queue is first in, first out.
        const std::uint32_t ids[] = {0x2000F, 0x20018, 0x20016, 0x2000A, 0x2000B, 0x20013, 0x20002};
        for (std::size_t i = 0; i < q.size(); ++i)
            EXPECT_EQ(ose::load_be32(q[i]->data + 12), ids[i]);

        const SavedEvent* pc = q[0];
        // The last slot ends at 136 + 4 = 140, rounded up to 144.
        EXPECT_EQ(pc->len, 144u);
        EXPECT_EQ(ose::load_be32(pc->data + 80), 1u);
        EXPECT_STREQ(text_at(pc, 84), "poc_with_a_rather_long_n");  // 24 and the NUL
        EXPECT_EQ(ose::load_be32(pc->data + 112), 0x12345678u);     // low 32 bits of the entry
        EXPECT_EQ(ose::load_be32(pc->data + 116), 8192u);
        // The priority slot is one byte wide, so 0x1FF keeps only its low byte.
        EXPECT_EQ(pc->data[120], 0xFF);
        EXPECT_EQ(ose::load_be32(pc->data + 124), 7u);
        EXPECT_EQ(ose::load_be32(pc->data + 128), 0x10005u);
        // The vector slot has two bytes: 0x1ABCD is cut to 0xABCD.
        EXPECT_EQ(ose::load_be16(pc->data + 132), 0xABCD);
        EXPECT_EQ(ose::load_be32(pc->data + 136), 0x10009u);

        // Each of the four texts starts at its own slot, which would expose swapped arguments.
        EXPECT_STREQ(text_at(q[1], 80), "lm");
        EXPECT_STREQ(text_at(q[1], 208), "R1");
        EXPECT_STREQ(text_at(q[1], 240), "50107");
        EXPECT_STREQ(text_at(q[1], 256), "built today");
        EXPECT_EQ(ose::load_be32(q[2]->data + 212), 0xDEADBEEFu);
        // Without slots the event is just the 80-byte header.
        EXPECT_EQ(q[4]->len, 80u);
        EXPECT_EQ(ose::load_be32(q[5]->data + 80), 6u);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

}  // namespace
