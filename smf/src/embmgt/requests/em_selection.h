// The library's receive selection while it waits: word 0 the count, word 1
// the awaited number, word 2 SMF_ATTACH_SIG, then the user signals and the
// five request numbers. Narrowing leaves out the request numbers.
#pragma once

#include "smf/src/embmgt/core/em_lib.h"

class em_Selection {
  public:
    // Narrows the selection to `awaited`, the attach signal and the user signals.
    em_Selection(em_Lib& lib, ose::SIGSELECT awaited);
    // Restores the selection as it was: a wait nested inside another
    // (a table callback served from a wait that itself waits) leaves the
    // outer wait's selection as it found it.
    ~em_Selection();
    em_Selection(const em_Selection&) = delete;
    em_Selection& operator=(const em_Selection&) = delete;

    // The full selection: also the requests 0xA00-0xA04.
    void widen();
    const ose::SIGSELECT* get() const { return sel_; }

  private:
    em_Lib& lib_;
    ose::SIGSELECT* sel_;
    ose::SIGSELECT before_[2] = {};  // count and awaited number as found
    ose::SIGSELECT fallback_[3];     // when the library has no selection of its own
};

// Hands a signal the library did not wait for to the dispatcher; unhandled,
// it raises embmgtevt_unhandled_signal. Frees it unless a handler took it.
void em_dispatchOther(em_Lib& lib, ose::SIGNAL** sig);
