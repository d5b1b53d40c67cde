// Services of the core that other processes of the load module use: the
// settings file loaded through VUDE, hunt names and hunts.
#include <gtest/gtest.h>

#include <fstream>

#include "loadmod/src/core/process_control.h"
#include "tests/e2e/lm_board.h"
#include "utils/src/oseUtil/cfg_util.h"

namespace {

using e2e::LmBoard;

host::LoadOptions shell_mode() {
    host::LoadOptions lo;
    lo.args = {"X"};
    return lo;
}

ose::PROCESS wait_for(const char* name) {
    for (int i = 0; i < 200; ++i) {
        ose::PROCESS pid = 0;
        if (ose::hunt(name, 0, &pid, nullptr)) return pid;
        ose::delay(50);
    }
    return 0;
}

TEST(CoreServices, SettingsFileIsLoadedByVudeForOtherProcesses) {
    LmBoard b(shell_mode());
    std::ofstream(b.dir() + "/cfgUtil") << "USE_SSL \"yes\"\nLEVEL \"0x20\"\n";
    ASSERT_TRUE(b.drive([&] {
        ASSERT_NE(wait_for("modpak:255.0"), 0u);
        // This process has no heap of its own: the text can only have been
        // read by VUDE.
        char value[16];
        std::uint32_t len = sizeof value;
        EXPECT_EQ(cfgUtilGetField(nullptr, "USE_SSL", value, &len), CFG_UTIL_SUCCESS);
        EXPECT_STREQ(value, "yes");
        EXPECT_EQ(cfgUtilGetFieldLong(nullptr, "LEVEL", 0), 32u);
    }));
}

TEST(CoreServices, HuntNamesAndHunts) {
    LmBoard b(shell_mode());
    ASSERT_TRUE(b.drive([&] {
        ASSERT_NE(wait_for("modpak:255.0"), 0u);
        const char* sys = nullptr;
        unsigned slot = 99;
        ASSERT_TRUE(vude_get_system_name(&sys, &slot));
        EXPECT_STREQ(sys, "sys");
        EXPECT_EQ(slot, 1u);
        char out[32] = "junk";
        EXPECT_TRUE(vude_make_hunt_name("appMgr", out, sizeof out, 1));
        EXPECT_STREQ(out, "appMgr");
        EXPECT_TRUE(vude_make_hunt_name("appMgr", out, sizeof out, 5));
        EXPECT_STREQ(out, "sys_5/appMgr");
        char small[8] = "junk";
        EXPECT_FALSE(vude_make_hunt_name("appMgr", small, sizeof small, 5));
        EXPECT_STREQ(small, "");

        // The hunt signal comes once a process of that name exists.
        vude_hunt("late_comer", 0x3333);
        const ose::PROCESS late = ose::create_process_fn(
            "late_comer",
            [] {
                static const ose::SIGSELECT none[] = {1, 0xFFFF};
                ose::receive(none);
            },
            20);
        ose::start(late);
        static const ose::SIGSELECT sel[] = {1, 0x3333};
        ose::SIGNAL* s = ose::receive_w_tmo(5000, sel);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(ose::sender(&s), late);
        ose::free_buf(&s);
    }));
}

}  // namespace
