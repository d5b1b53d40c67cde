/*
 * Checks the finished definition tables rather than the macros that build them. One test walks the
 * linked list of units and proves ids, sizes and record counts; the other compares chosen records
 * with literal values and looks them up by id. Nothing here needs a board, since the tables are
 * plain static data.
 */
#include "loadmod/src/events/units.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "loadmod/src/events/register.h"

namespace {

struct Unit {
    std::uint32_t component;
    std::size_t records;
};

TEST(EvtUnits, ListHoldsBothUnitsWithIdsInOrder) {
    std::set<std::uint32_t> seen;
    std::vector<Unit> units;
    for (EventTableWord* t = EventRecordList; t != nullptr; t = t[0].next) {
        // The component is taken from the first record, so a unit needs at least one; an empty one
        // would give a null pointer here.
        Unit u{t[1].record->id >> 16, 0};
        for (std::size_t i = 1; t[i].record != nullptr; ++i) {
            const EventRecord* r = t[i].record;
            // Index 0 is the link word, so the record at index i has the row number i - 1.
            EXPECT_EQ(r->id, (u.component << 16) | (i - 1));
            EXPECT_EQ(r->sig_size % 8, 0u);
            // The set spans both units, so an id repeated anywhere in the list fails.
            EXPECT_TRUE(seen.insert(r->id).second);
            ++u.records;
        }
        units.push_back(u);
    }
    ASSERT_EQ(units.size(), 2u);
    // Compared as a set because the order in which the units are linked does not matter.
    std::set<std::pair<std::uint32_t, std::size_t>> got;
    for (auto& u : units) got.insert({u.component, u.records});
    EXPECT_EQ(got, (std::set<std::pair<std::uint32_t, std::size_t>>{{0x2, 26}, {0x29, 21}}));
}

TEST(EvtUnits, RecordsAsDefined) {
    struct Row {
        const EventRecord* rec;
        std::uint32_t id, size, severity, nparams, registered;
    };
    // Sizes follow from the slots: amcpevt_ntc_available ends at 152 + 33 = 185, which rounds up
    // to 192. Its last two columns say three slots, of which one is registered.
    const Row rows[] = {
        {&amcpevt_test, 0x20000, 88, 3, 2, 0},
        {&amcpevt_errhnd, 0x20001, 104, 3, 4, 4},
        {&amcpevt_missing_arglist, 0x2000B, 80, 2, 0, 0},
        {&amcpevt_process_created, 0x2000F, 144, 6, 9, 9},
        {&amcpevt_ntc_available, 0x20011, 192, 7, 3, 1},
        {&amcpevt_debug_x, 0x20019, 344, 7, 2, 2},
        {&embmgtevt_replay_done, 0x290010, 112, 7, 1, 0},
        {&embmgtevt_table_replay_duration, 0x290013, 248, 6, 5, 5},
        {&embmgtevt_unhandled_signal, 0x290014, 112, 3, 2, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(r.rec->id, r.id);
        EXPECT_EQ(r.rec->sig_size, r.size);
        EXPECT_EQ(r.rec->severity, r.severity);
        EXPECT_EQ(r.rec->nparams, r.nparams);
        std::uint32_t reg = 0;
        for (std::uint32_t i = 0; i < r.rec->nparams; ++i) {
            reg += (r.rec->params[i].desc & EVT_PARAM_REGISTERED) != 0;
        }
        EXPECT_EQ(reg, r.registered);
        // The lookup has to give the very same object, not an equal copy.
        EXPECT_EQ(evt_find_record(r.id), r.rec);
    }
    EXPECT_EQ(embmgtevt_replay_done.format, nullptr);
    EXPECT_EQ(amcpevt_missing_arglist.params, nullptr);
    // The NTC event's hidden text slot: kind string at 152, 33 bytes.
    EXPECT_EQ(amcpevt_ntc_available.params[2].desc, EVT_PARAM_STRING | 152u);
    EXPECT_EQ(amcpevt_ntc_available.params[2].length, 33u);
    // Unit 2 has 26 records, so its last id is 0x20019 and this one is just past the end.
    EXPECT_EQ(evt_find_record(0x2001A), nullptr);
}

}  // namespace
