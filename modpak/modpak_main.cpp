#include "modpak/modpak_main.h"

#include <cstdio>
#include <cstring>

#include "modpak/app_mgr_notify.h"
#include "modpak/batch_result.h"
#include "modpak/shell_commands.h"
#include "modpak/zip_lms.h"
#include "platform/efs.h"
#include "platform/ose.h"

namespace modpak {

bool has_argument(const char* argv_text) {
    if (argv_text == nullptr) return false;
    for (const char* p = std::strchr(argv_text, ' '); p != nullptr; p = std::strchr(p + 1, ' ')) {
        const char* q = p + 1;
        while (*q == ' ' || *q == '\t') ++q;
        if (*q != '\0') return true;
    }
    return false;
}

void wait_for_ever() {
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        ose::free_buf(&sig);
    }
}

namespace {

void record_batch_result(ose::PROCESS block, const BatchResult& result) {
    set_last_batch_result(result);
    char text[96];
    if (format_batch_result(result, text, sizeof text)) ose::set_env(block, kBatchResultEnv, text);
}

}  // namespace

}  // namespace modpak

void modpak_main(int /*argc*/, char** /*argv*/) {
    using namespace modpak;
    const ose::PROCESS self = ose::current_process();
    const ose::PROCESS block = ose::get_bid(self);
    char* argv_text = ose::get_env(block, "ARGV");
    const bool shell_mode = has_argument(argv_text);
    if (argv_text != nullptr) ose::free_env(&argv_text);

    if (shell_mode) {
        add_shell_commands();
        wait_for_ever();
    }
    BatchResult result;
    result.zip_lms = zip_lms(&result);
    notify_appMgr();
    record_batch_result(block, result);
    std::fflush(ose::std_out());
    std::fflush(ose::std_err());
    ose::kill_proc(ose::get_segid(self));
}
