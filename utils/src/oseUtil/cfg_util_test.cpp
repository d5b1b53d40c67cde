// The settings file: lookups, the cache, and loading through VUDE.
#include "utils/src/oseUtil/cfg_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "loadmod/src/core/vude_state.h"
#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/heap_testing.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "peers/ose_mms/ose_mms.h"
#include "platform/kernel.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own temp directory to act as the settings volume. Tests write the file from
// the host side and do their lookups inside run(), where the simulated board and its heap exist.
class CfgFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/cfgutil_XXXXXX";
        // mkdtemp replaces the X's in place, so the template has to be a writable array.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const std::string& text) { std::ofstream(dir_ + "/cfgUtil") << text; }

    // Runs body with "/ftl0" on the temp directory and a heap for the cache.
    void run(std::function<void()> body, std::function<void(ose::Kernel&)> more = {}) {
        ose::HarnessOptions o;
        o.setup = [&](ose::Kernel& k) {
            k.add_volume("/ftl0", dir_);
            peers::start_ose_mms(k);
            if (more) more(k);
        };
        const auto r = ose::run_process(
            [&] {
                init_system_zep_heap();
                // The cache variables are globals of the host process, so a flag turned off or an
                // error status from an earlier test would carry over without this reset.
                cfgUtilInit();
                body();
            },
            o);
        // Checks inside a body that never reached its end would otherwise be missed without a
        // failure.
        EXPECT_TRUE(r.body_finished);
    }
    std::string dir_;
};

struct Lookup {
    int code;
    std::string value;
    std::uint32_t len;
};

// One lookup with its results gathered for comparison. The buffer starts as "junk" so that an
// empty value proves the lookup cleared it. room must not exceed the 64 bytes of buf; with room 0
// the lookup writes no text, so the value is reported as empty.
Lookup get(const char* key, std::uint32_t room = 64, const char* path = nullptr) {
    char buf[64] = "junk";
    std::uint32_t len = room;
    const int code = cfgUtilGetField(path, key, buf, &len);
    return {code, room > 0 ? buf : "", len};
}

// "LOG" equals the start of the first line, but the next character is '_' and not a space; "LEVEL"
// stands only in mid-line; BARE is followed by a newline. The empty lines before LAST are skipped
// and do not end the scan.
TEST_F(CfgFile, KeysMatchOnlyAtLineStartBeforeABlank) {
    write("LOG_LEVEL \"3\"\nNAME \"modpak tool\"\n\n\nLAST \"x\"\nBARE\nNEXT \"y\"\n");
    run([] {
        const struct {
            const char* key;
            int code;
            const char* value;
        } cases[] = {
            {"LOG_LEVEL", CFG_UTIL_SUCCESS, "3"}, {"LOG", CFG_UTIL_VAL_NOT_PRES, ""},
            {"LEVEL", CFG_UTIL_VAL_NOT_PRES, ""}, {"NAME", CFG_UTIL_SUCCESS, "modpak tool"},
            {"LAST", CFG_UTIL_SUCCESS, "x"},      {"BARE", CFG_UTIL_VAL_NOT_PRES, ""},
            {"NEXT", CFG_UTIL_SUCCESS, "y"},
        };
        for (const auto& c : cases) {
            const Lookup l = get(c.key);
            EXPECT_EQ(l.code, c.code) << c.key;
            EXPECT_EQ(l.value, c.value) << c.key;
            EXPECT_EQ(l.len, std::string(c.value).size()) << c.key;
        }
    });
}

// The search for the opening quote does not stop at the end of the line, so KEY, with nothing
// after its space, gets the text quoted on OTHER's line.
TEST_F(CfgFile, UnquotedKeyTakesTheNextQuotedText) {
    write("KEY \nOTHER \"later\"\n");
    run([] { EXPECT_EQ(get("KEY").value, "later"); });
}

TEST_F(CfgFile, ValuesAreCutToTheBuffer) {
    write("LONG \"0123456789\"\nHEX \"0x10\"\nOCT \"010\"\n");
    run([] {
        // Room counts the NUL: 5 bytes hold four characters, and the length returned is that of
        // the cut text. Cutting is still a success, even with room 1, where only the NUL fits.
        const Lookup cut = get("LONG", 5);
        EXPECT_EQ(cut.code, CFG_UTIL_SUCCESS);
        EXPECT_EQ(cut.value, "0123");
        EXPECT_EQ(cut.len, 4u);
        const Lookup one = get("LONG", 1);
        EXPECT_EQ(one.code, CFG_UTIL_SUCCESS);
        EXPECT_EQ(one.value, "");
        // The number is parsed with base 0, so the prefix decides: 0x10 is 16 and 010 is octal 8.
        // A missing key gives the caller's default.
        EXPECT_EQ(cfgUtilGetFieldLong(nullptr, "HEX", 7), 16u);
        EXPECT_EQ(cfgUtilGetFieldLong(nullptr, "OCT", 7), 8u);
        EXPECT_EQ(cfgUtilGetFieldLong(nullptr, "NONE", 7), 7u);
    });
}

TEST_F(CfgFile, BadParametersAndOtherPaths) {
    write("A \"1\"\n");
    // The same key with another value, so an answer taken from the wrong file would show.
    std::ofstream(dir_ + "/other") << "A \"9\"\n";
    run([] {
        char buf[8];
        std::uint32_t len = sizeof buf;
        EXPECT_EQ(cfgUtilGetField(nullptr, nullptr, buf, &len), CFG_UTIL_BAD_PARAM);
        EXPECT_EQ(cfgUtilGetField(nullptr, "A", nullptr, &len), CFG_UTIL_BAD_PARAM);
        EXPECT_EQ(cfgUtilGetField(nullptr, "A", buf, nullptr), CFG_UTIL_BAD_PARAM);
        EXPECT_EQ(get("A", 8, "/ftl0/other").code, CFG_UTIL_BAD_PARAM);
        EXPECT_EQ(cfgUtilCacheLen, 0u);   // the cache was not touched
        cfgUtilFillCache("/ftl0/other");  // nor filled from another file
        EXPECT_EQ(cfgUtilCacheLen, 0u);
        EXPECT_EQ(get("A").value, "1");
    });
}

TEST_F(CfgFile, MissingFileIsReportedAndKept) {
    run([] {
        // The reader takes a 10-byte buffer before it opens the file, so the cache counts as
        // loaded even after this failure. Later calls return the stored status without trying the
        // file again.
        EXPECT_EQ(get("A").code, CFG_UTIL_FILE_NOT_PRES);
        EXPECT_STREQ(cfgUtilGetContents(), "CFG_UTIL_FILE_NOT_PRES");
    });
}

TEST_F(CfgFile, CacheKeepsTheTextUnlessTurnedOff) {
    write("A \"1\"\n");
    run([this] {
        EXPECT_EQ(get("A").value, "1");
        write("A \"2\"\n");
        EXPECT_EQ(get("A").value, "1");
        EXPECT_STREQ(cfgUtilGetContents(), "A \"1\"\n");
        // Clearing the flag frees nothing by itself. A lookup tests it only after its scan, so the
        // next call still answers from the old text and the one after that reads the file again.
        cfgUtilSetCachable(0);
        EXPECT_EQ(get("A").value, "1");  // this lookup drops the cache
        EXPECT_EQ(get("A").value, "2");
    });
}

// Codes index a table of names; 8 is the last entry, and 9 and -1 lie just outside either end.
TEST(CfgErr, NamesOfTheCodes) {
    EXPECT_STREQ(cfgUtilPrintErr(0), "CFG_UTIL_SUCCESS");
    EXPECT_STREQ(cfgUtilPrintErr(4), "CFG_UTIL_VAL_NOT_PRES");
    EXPECT_STREQ(cfgUtilPrintErr(8), "CFG_UTIL_OUT_OF_MEMORY");
    EXPECT_STREQ(cfgUtilPrintErr(9), "UNKNOWN CFGUTIL ERROR");
    EXPECT_STREQ(cfgUtilPrintErr(-1), "UNKNOWN CFGUTIL ERROR");
}

TEST_F(CfgFile, OtherProcessesLoadThroughVude) {
    write("K \"v\"\n");
    run([] {
        // A stand-in VUDE in this block, so that it allocates from its heap.
        static int fills = 0;
        const ose::PROCESS vude = ose::create_process_fn(
            "vude",
            [] {
                static const ose::SIGSELECT sel[] = {1, kCfgFillSig};
                ose::SIGNAL* s = ose::receive(sel);
                auto* r = ose::view<CfgFillRequest>(s);
                ASSERT_NE(r, nullptr);
                // The request carries the path's address, not its text. The asker stays blocked
                // until the reply, and the string must remain valid until then.
                cfgUtilFillCache(
                    reinterpret_cast<const char*>(static_cast<std::uintptr_t>(r->path)));
                ++fills;
                // The request buffer is renumbered and sent back as the reply, so no second signal
                // is allocated; the asker waits for this number or for the signal that VUDE is
                // gone.
                s->sig_no = kCfgFillReplySig;
                ose::send(&s, ose::sender(&s));
                // Blocks instead of returning, so that the process behind vude_pid stays alive for
                // the later lookups.
                ose::receive(sel);
            },
            15);
        vude_set_heap_server(vude);
        vude_pid = vude;
        ose::start(vude);
        // The caller is not vude_pid, so this lookup sends a fill request and waits. The reply
        // brings no text: the caller then reads the shared cache itself.
        EXPECT_EQ(get("K").value, "v");
        EXPECT_EQ(fills, 1);
        EXPECT_EQ(get("K").value, "v");
        EXPECT_EQ(fills, 1);  // loaded once, for every process
    });
}

// The text is the load module's, not the loading process's: a loader whose
// heap client is released at its end takes nothing with it.
TEST_F(CfgFile, TheCacheOutlivesTheProcessThatLoadedIt) {
    write("K \"value-of-k\"\n");
    run([] {
        static bool loaded = false;
        vude_set_heap_server(ose::current_process());
        ose::start(ose::create_process_fn(
            "loader",
            [] {
                EXPECT_EQ(get("K").value, "value-of-k");
                loaded = true;
            },
            15));
        // This process is the heap server here, so it has to serve requests while the loader runs,
        // until the flag is set.
        heaptest::serve_heap_until(loaded);
        // The 15-byte file needs a 25-byte buffer. Blocks of 32 bytes would be likely to reuse
        // that space if it had been freed with the loader, and the X's would then spoil the next
        // lookup.
        for (int i = 0; i < 8; ++i) std::memset(lm::malloc(32), 'X', 32);
        EXPECT_EQ(get("K").value, "value-of-k");
        cfgUtilInit();  // a re-created VUDE releases the text and loads anew
        EXPECT_EQ(get("K").value, "value-of-k");
    });
}

// A further board in the same host process starts a new main heap; the text
// the last board kept went with the old one and must not be read or freed.
TEST_F(CfgFile, AFurtherBoardLoadsItsOwnTextAndLeavesTheLastOnesAlone) {
    write("K \"first\"\n");
    run([] { EXPECT_EQ(get("K").value, "first"); });
    write("K \"second\"\n");
    // During the second run cfgUtilInit sees that the recorded heap run differs and drops the old
    // pointer before its free call. Getting "second" shows that the file was read again.
    run([] { EXPECT_EQ(get("K").value, "second"); });
}

}  // namespace
