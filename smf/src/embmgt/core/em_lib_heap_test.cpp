// A library instance that comes and goes, with its registrations, replays,
// rows and answers, gives back every byte of the load module's heap.
#include <gtest/gtest.h>

#include "loadmod/src/core/vude_state.h"
#include "loadmod/src/events/delivery.h"
#include "loadmod/src/memory/heap_testing.h"
#include "smf/src/embmgt/core/em_testing.h"

namespace {

using emtest::Lib;
using emtest::Recorder;
using emtest::TestTable;

void oneLife(Recorder& broker) {
    Lib lib;
    TestTable t(lib.lib.get());
    t.set_name("row");
    t.registerRows();
    t.present().clear();
    ose::SIGNAL* initDone = ose::alloc(4, 0x4242);
    t.replay(&initDone);
    ASSERT_NO_FATAL_FAILURE(emtest::connectAndRegister(lib, broker));
    for (std::uint16_t flags :
         {std::uint16_t(SMF_FLAG_NORESPONSE | SMF_FLAG_REPLAY), std::uint16_t(0)}) {
        emtest::sendFrom(broker.pid, SMF_CREATE, {SMF_VERSION, 0, 1, 7, 0, flags},
                         emtest::cat({emtest::textEntry(0x100, "row"), emtest::wordEntry(0x101, 1),
                                      emtest::wordEntry(0x102, 3)}));
    }
    emtest::sendFrom(broker.pid, SMF_GET, {SMF_VERSION, 0, 2, 99});
    emtest::sendFrom(broker.pid, SMF_REPLAY_DONE, {SMF_VERSION, 0, 0, 7});
    EXPECT_EQ(lib.pump(), (std::vector<ose::SIGSELECT>{0x4242}));
    EXPECT_EQ(t.calls.size(), 2u);
}

TEST(EmLibHeap, ALibraryThatComesAndGoesGivesBackItsHeap) {
    emtest::run([] {
        Recorder broker = Recorder::start();
        // Events go straight to an event manager instead of waiting in the
        // early-event queue, which would hold them on the heap.
        Recorder events = Recorder::start("eventsink");
        vude_evtmgr_pid = events.pid;
        events_registered = default_filters_created = filter_tables_replayed = true;
        const VudeHeap* heap = vude_block_heap(ose::get_bid(ose::current_process()));
        ASSERT_NE(heap, nullptr);
        oneLife(broker);  // what stays for good (the name-service suffix) is taken now
        broker.got->clear();
        const std::size_t before = heaptest::walk(*heap).used_bytes;
        for (int i = 0; i < 5; ++i) oneLife(broker);
        const heaptest::Walk after = heaptest::walk(*heap);
        EXPECT_TRUE(after.ok) << after.why;
        EXPECT_EQ(after.used_bytes, before);
        vude_evtmgr_pid = 0;
        events_registered = default_filters_created = filter_tables_replayed = false;
    });
}

}  // namespace
