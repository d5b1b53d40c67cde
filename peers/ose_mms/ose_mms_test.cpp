// The memory manager and its clean-up process, driven through the load
// module's stand-alone memory-manager calls.
#include "peers/ose_mms/ose_mms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "peers/mms_cleanup/mms_cleanup.h"
#include "utils/src/oseUtil/mms_signals.h"
#include "utils/src/oseUtil/mms_util.h"

namespace {

// Filled in by the setup callback of run(), so the members are usable only from the test body on.
// A peer that was not started leaves its pointer null.
struct Peers {
    std::shared_ptr<peers::OseMmsState> mms;
    std::shared_ptr<peers::MmsCleanupState> cleanup;
    ose::Kernel* kernel = nullptr;
};

ose::HarnessResult run(Peers& p, std::function<void()> body, bool with_mms = true,
                       bool with_cleanup = true) {
    ose::HarnessOptions opt;
    opt.setup = [&p, with_mms, with_cleanup](ose::Kernel& k) {
        peers::OseMmsOptions mo;
        // One MiB, small enough that the tests can state exact free amounts and exceed the limit
        // with a single request.
        mo.capacity = 1 << 20;
        if (with_mms) p.mms = peers::start_ose_mms(k, mo).state;
        if (with_cleanup) p.cleanup = peers::start_mms_cleanup(k).state;
        p.kernel = &k;
    };
    return ose::run_process(std::move(body), opt);
}

// Searches the whole log for a part of a line, so a message from an earlier call in the same run
// also counts. Each check therefore needs a text of its own.
bool logged(ose::Kernel* k, const std::string& text) {
    for (const std::string& l : k->debug_log_lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

TEST(OseMms, AllocateFreeAndFreeMemory) {
    Peers p;
    auto r = run(p, [&] {
        EXPECT_EQ(mmsPageSize(), 4096u);
        EXPECT_EQ(get_mms_free(), 1u << 20);
        auto* m =
            static_cast<unsigned char*>(allocateMmsMemory(5000, nullptr, "mine", 0, kMmsZeroFill));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m) % 4096, 0u);
        // 5000 bytes are rounded up to two pages, so 8192 are recorded and 1048576 - 8192 =
        // 1040384 remain free.
        EXPECT_EQ(p.mms->regions().at(reinterpret_cast<std::uintptr_t>(m)).size, 8192u);
        EXPECT_EQ(get_mms_free(), (1u << 20) - 8192);
        // The whole 8192 bytes must be zero, not just the 5000 asked for.
        for (int i = 0; i < 8192; ++i) ASSERT_EQ(m[i], 0);
        const ose::PROCESS self = ose::current_process();
        // Without a name, the region is named after the process id passed as the owner, in
        // hexadecimal.
        void* unnamed = allocateMmsMemory(1, nullptr, nullptr, self, 0);
        ASSERT_NE(unnamed, nullptr);
        char name[32];
        std::snprintf(name, sizeof name, "unnamed region@%x", self);
        EXPECT_EQ(p.mms->regions().at(reinterpret_cast<std::uintptr_t>(unnamed)).name, name);
        freeMmsMemory(m, 0);
        freeMmsMemory(unnamed, self);
        EXPECT_TRUE(p.mms->regions().empty());
        EXPECT_EQ(get_mms_free(), 1u << 20);

        // 2 << 20 is 2097152, twice the capacity, so the manager refuses and the call logs the
        // size.
        EXPECT_EQ(allocateMmsMemory(2 << 20, nullptr, "too big", 0, 0), nullptr);
        EXPECT_TRUE(logged(p.kernel, "allocateMmsMemory: couldn't allocate 2097152 bytes."));
        // 0x1000 was never handed out, so the manager finds no region there and reports failure.
        freeMmsMemory(reinterpret_cast<void*>(0x1000), 0);
        EXPECT_TRUE(logged(p.kernel, "freeMmsMemory: couldn't free address 0x1000."));
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

// With neither peer started there is no process to find, so both calls must give up with a log
// line. The address is never touched.
TEST(OseMms, MissingManagerIsReported) {
    Peers none;
    auto r = run(
        none,
        [&] {
            EXPECT_EQ(allocateMmsMemory(4096, nullptr, "x", 0, 0), nullptr);
            EXPECT_TRUE(logged(none.kernel, "allocateMmsMemory: Couldn't find MMS."));
            freeMmsMemory(reinterpret_cast<void*>(0x1000), 0);
            EXPECT_TRUE(logged(none.kernel, "freeMmsMemory: Couldn't find MMS."));
        },
        false, false);
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(OseMms, SilentManagerTimesOutAndALateAnswerIsNotTaken) {
    Peers silent;
    auto r2 = run(silent, [&] {
        // The manager still takes and frees each request but sends nothing, so the calls below run
        // into their timeouts.
        silent.mms->set_silent(true);
        const ose::OSTICK t0 = ose::get_ticks();
        EXPECT_EQ(allocateMmsMemory(4096, nullptr, "x", 0, 0), nullptr);
        // The wait is measured in the kernel's ticks and must be exactly 2000.
        EXPECT_EQ(ose::get_ticks() - t0, 2000u);
        EXPECT_TRUE(logged(silent.kernel, "allocateMmsMemory: timeout while waiting for MMS."));
        freeMmsMemory(reinterpret_cast<void*>(0x1000), 0);
        EXPECT_TRUE(logged(silent.kernel, "freeMmsMemory: timeout while waiting for MMS."));
        // A late answer is not taken for the next call's.
        silent.mms->set_silent(false);
        void* m = allocateMmsMemory(4096, nullptr, "after", 0, 0);
        ASSERT_NE(m, nullptr);
        // Requests taken while silent never reached allocate(), so the region found here must
        // belong to this call.
        EXPECT_EQ(silent.mms->regions().at(reinterpret_cast<std::uintptr_t>(m)).name, "after");
    });
    EXPECT_TRUE(r2.body_finished) << r2.err;
}

TEST(OseMms, FreeMemoryThatReadsNegativeStopsTheCaller) {
    ose::HarnessOptions opt;
    opt.setup = [](ose::Kernel& k) {
        peers::OseMmsOptions mo;
        mo.capacity = std::size_t{3} << 30;  // 0xC0000000 free: negative as a 32-bit int
        // The returned struct is dropped on purpose of brevity here; the server process keeps the
        // state alive through its own reference.
        peers::start_ose_mms(k, mo);
    };
    bool returned = false;
    auto r = ose::run_process(
        [&] {
            // The call runs in a process of its own because it is expected to stop its caller;
            // made from the test body, it would stop the test as well.
            ose::PROCESS w = ose::create_process_fn(
                "asker",
                [&] {
                    get_mms_free();
                    returned = true;
                },
                16);
            ose::start(w);
            // Gives the asker time to send its request, get the answer and be stopped before its
            // state is read.
            ose::delay(100);
            ose::OS_pcb* pcb = ose::get_pcb(w);
            ASSERT_NE(pcb, nullptr);
            EXPECT_EQ(pcb->status, 2u);  // stopped
            // The process record is delivered in a signal buffer, so it is given back with
            // free_buf.
            auto* rec = reinterpret_cast<ose::SIGNAL*>(pcb);
            ose::free_buf(&rec);
            ose::kill_proc(w);
        },
        opt);
    EXPECT_TRUE(r.body_finished) << r.err;
    // 0xC0000000 read as a signed 32-bit number is -1073741824. The asker must have stopped inside
    // get_mms_free(), so the line after the call never ran.
    EXPECT_FALSE(returned);
}

TEST(MmsCleanup, FreesTheRegionsOfAnOwnerThatEnds) {
    Peers p;
    auto r = run(p, [&] {
        void* kept = nullptr;
        void* dropped = nullptr;
        // The owner only waits for a signal that never comes, so it lives until the test kills it.
        ose::PROCESS owner = ose::create_process_fn(
            "owner",
            [] {
                const ose::SIGSELECT any[] = {0};
                ose::receive(any);
            },
            16);
        ose::start(owner);
        kept = allocateMmsMemory(4096, nullptr, "kept", owner, 0);
        dropped = allocateMmsMemory(4096, nullptr, "dropped", owner, 0);
        ASSERT_TRUE(kept && dropped);
        // Registration is handled by another process, so the delay lets it catch up before its
        // owner list is read. The later delays serve the same end.
        ose::delay(10);
        EXPECT_EQ(p.cleanup->owners().size(), 2u);
        freeMmsMemory(dropped, owner);  // deregisters it
        ose::delay(10);
        EXPECT_EQ(p.cleanup->owners().size(), 1u);
        ose::kill_proc(owner);
        ose::delay(10);
        EXPECT_TRUE(p.mms->regions().empty());
        // Just "kept" is freed on exit. "dropped" was already released and deregistered, so it
        // must not be counted or freed again.
        EXPECT_EQ(p.cleanup->freed_on_exit(), 1u);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(OseMms, DomainListIsPrintedAndClassified) {
    Peers p;
    auto r = run(p, [&] {
        // The two names differ for a reason: the pool is expected among the data ranges, while
        // "scratch" is expected only in the printed text.
        void* pool = allocateMmsMemory(8192, nullptr, "pool.modpak@0x1", 0, 0);
        void* other = allocateMmsMemory(4096, nullptr, "scratch", 0, 0);
        ASSERT_TRUE(pool && other);
        ose::PROCESS mms_pid = 0;
        ASSERT_TRUE(ose::hunt("ose_mms", 0, &mms_pid, nullptr));
        char text[4096];
        // One entry more than the maximum leaves room for the empty range, with start equal to
        // end, that closes the list.
        MmsRange code[kMmsMaxRanges + 1], data[kMmsMaxRanges + 1];
        MmsCodeRecords recs{};
        int n = dumpDomList(text, sizeof text, code, data, &recs, mms_pid);
        std::string t = text;
        EXPECT_EQ(t.rfind("\nDomain and Region List\n", 0), 0u) << t;
        EXPECT_NE(t.find("domain   used lock name\n"), std::string::npos);
        EXPECT_NE(t.find("    address      size res access    type ca name\n"), std::string::npos);
        EXPECT_NE(t.find(" s_ro/u_ro ram  cb ro\n"), std::string::npos) << t;
        EXPECT_NE(t.find(" s_rw/u_rw ram  cb pool.modpak@0x1\n"), std::string::npos) << t;
        char line[128];
        // Builds the exact line for the scratch region, with its one page shown as 1000 in
        // hexadecimal, padded to eight places.
        std::snprintf(line, sizeof line, "    %08lx %8lx res s_rw/u_rw ram  cb scratch\n",
                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(other)),
                      0x1000ul);
        EXPECT_NE(t.find(line), std::string::npos) << t;
        // One code range (the image's text); data: the image's data and the pool.
        ASSERT_EQ(n, 1);
        EXPECT_EQ(recs.count, 1);
        EXPECT_LT(code[0].start, code[0].end);
        EXPECT_EQ(code[1].start, code[1].end);
        // The address of a function in this program must fall inside the first code range, which
        // shows that the range really is the image's own code.
        auto self = reinterpret_cast<std::uintptr_t>(&dumpDomList);
        EXPECT_TRUE(code[0].start <= self && self < code[0].end);
        // Counts up to the closing empty range. The two expected are the image's writable range
        // and the pool, in that order.
        int ndata = 0;
        while (data[ndata].start < data[ndata].end) ++ndata;
        EXPECT_EQ(ndata, 2);
        EXPECT_EQ(data[1].start, reinterpret_cast<std::uintptr_t>(pool));

        // A small buffer holds only what fits, NUL-terminated.
        char small[40];
        dumpDomList(small, sizeof small, nullptr, nullptr, nullptr, mms_pid);
        // A 40-byte buffer holds 39 characters and the NUL, and they must equal the start of the
        // full text.
        EXPECT_EQ(std::strlen(small), sizeof small - 1);
        EXPECT_EQ(std::string(small), t.substr(0, sizeof small - 1));
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(OseMms, CodeRegionAccessChangesOnlyWhenAskedOrDifferent) {
    Peers p;
    auto r = run(p, [&] {
        ose::PROCESS mms_pid = 0;
        ASSERT_TRUE(ose::hunt("ose_mms", 0, &mms_pid, nullptr));
        // Reads the access back through a fresh listing, so each use costs the manager one
        // request. It returns -1 unless there is exactly one code region.
        auto access_of_code = [&] {
            MmsCodeRecords recs{};
            dumpDomList(nullptr, 0, nullptr, nullptr, &recs, mms_pid);
            return recs.count == 1 ? static_cast<int>(recs.rec[0].access) : -1;
        };
        EXPECT_EQ(access_of_code(), 10);
        // The record starts out empty, so it cannot match the listing, and the first call changes
        // the access without being forced.
        MmsCodeRecords saved[1] = {};
        changeCodeRegionAccess(saved, 1, true, false);
        EXPECT_EQ(access_of_code(), 15);
        EXPECT_EQ(saved[0].count, 1);
        EXPECT_EQ(saved[0].rec[0].access, 10u);  // what it was when listed

        // mms_cleanup puts the code back to read-only.
        EXPECT_EQ(updateMmsCodeRegionAccess(static_cast<std::uint8_t>(p.kernel->slot())), 0);
        EXPECT_EQ(access_of_code(), 10);
        EXPECT_EQ(p.cleanup->updates(), 1u);

        // Unchanged since saved and not forced: nothing is sent.
        const unsigned before = p.mms->requests();
        changeCodeRegionAccess(saved, 1, true, false);
        EXPECT_EQ(access_of_code(), 10);
        EXPECT_EQ(p.mms->requests() - before, 2u);  // the two listings only
        // The same call with the force flag set changes the access although nothing differs from
        // the saved record.
        changeCodeRegionAccess(saved, 1, true, true);
        EXPECT_EQ(access_of_code(), 15);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(OseMms, ShortAndUnknownRequestsAreDropped) {
    Peers p;
    auto r = run(p, [&] {
        ose::PROCESS mms_pid = 0;
        ASSERT_TRUE(ose::hunt("ose_mms", 0, &mms_pid, nullptr));
        // Eight bytes are too few for the first three requests, and the last number is unknown.
        // Free-memory and list requests are not among them, because their handlers read no payload
        // and would answer even a signal this short.
        for (std::uint32_t number : {mms::kAllocate, mms::kFree, mms::kSetWritable, 12345u}) {
            ose::SIGNAL* sig = ose::alloc(8, number);
            ose::send(&sig, mms_pid);
        }
        const ose::SIGSELECT any[] = {0};
        // No answer of any kind may arrive within 100 ticks, and the allocation that follows shows
        // that the server loop survived.
        EXPECT_EQ(ose::receive_w_tmo(100, any), nullptr);
        EXPECT_NE(allocateMmsMemory(4096, nullptr, "still serving", 0, 0), nullptr);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

}  // namespace
