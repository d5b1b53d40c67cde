// Errors: the process's handler, then its block's; unhandled, the process ends.
#include <cinttypes>
#include <cstdio>

#include "platform/internal.h"

namespace ose::detail {

namespace {

void raise_error(bool user_called, OSERRCODE code, OSADDRESS extra) {
    Proc* mp = self_or_null();
    if (mp == nullptr) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "ose: kernel error 0x%x (extra 0x%" PRIxPTR ") outside a process", code,
                      extra);
        throw std::logic_error(text);
    }
    Proc& me = *mp;
    Board::Impl& b = board_of(me);
    bool handled = false;
    if (!me.in_handler) {  // an error inside a handler is not handled again
        // Cleared however the handlers are left; no catch here, so that a
        // process's end can tell where it would go (see kill_point).
        struct InHandler {
            Proc& p;
            ~InHandler() { p.in_handler = false; }
        } in_handler{me};
        me.in_handler = true;
        if (me.handler != nullptr) handled = me.handler(user_called, code, extra) != 0;
        if (!handled) {
            Block* blk = find_block(b, me.bid);
            if (blk != nullptr && blk->handler != nullptr)
                handled = blk->handler(user_called, code, extra) != 0;
        }
    }
    if (handled) return;
    char text[256];
    std::snprintf(text, sizeof text,
                  "process \"%s\" (0x%x) ended: unhandled %s error 0x%x, extra 0x%" PRIxPTR,
                  me.name.c_str(), me.pid, user_called ? "user" : "kernel", code, extra);
    report(b, text);
    end_self(me);  // returns where the end cannot be thrown: the failing call returns
}

}  // namespace

void kernel_error(OSERRCODE code, OSADDRESS extra) {
    raise_error(false, code, extra);
}

void report(Board::Impl& b, const std::string& text) {
    std::fprintf(stderr, "kernel: %s\n", text.c_str());
    b.reports.push_back(text);
}

}  // namespace ose::detail

namespace ose {

using namespace detail;

void error(OSERRCODE ecode) {
    raise_error(true, ecode, 0);
}

void error2(OSERRCODE ecode, OSADDRESS extra) {
    raise_error(true, ecode, extra);
}

void assertion_stop(const char* text, const char* file, int line) {
    Proc* mp = self_or_null();
    if (mp == nullptr) throw std::logic_error(std::string("ose: assertion failed: ") + text);
    Proc& me = *mp;
    char buf[512];
    std::snprintf(buf, sizeof buf, "process \"%s\" (0x%x) stopped: assertion failed: %s (%s:%d)",
                  me.name.c_str(), me.pid, text != nullptr ? text : "?",
                  file != nullptr ? file : "?", line);
    report(board_of(me), buf);
    end_self(me);
    // Inside a destructor or while unwinding the end cannot be thrown, and
    // the code after a failed assertion must not run.
    end_on_the_spot(me, "assertion failed where it could not unwind");
}

}  // namespace ose
