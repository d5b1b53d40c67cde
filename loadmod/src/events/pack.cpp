// Packing an event's header and parameter slots.
#include <cstring>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/core/vude_state.h"
#include "utils/src/strings/strutil.h"

// Runs in the process that raises the event, since time and sender are read here. A queued event
// therefore keeps its original time and sender when it is released later.
void evt_util_add_fixed_data(evt_Basic* sig, const EventRecord* rec, em_Ack ack,
                             unsigned char subscriber, unsigned char realm) {
    sig->timestamp = static_cast<std::uint32_t>(ose::time(nullptr));
    sig->event_id = rec->id;
    sig->reserved2 = 0;
    sig->subscriber = subscriber;
    sig->realm = realm;
    sig->header_code = 2;
    // An event without a format gets severity 0xFFFFFFFF, whatever its record says.
    const bool loggable = rec->format != nullptr;
    sig->loggable = loggable ? 1 : 0;
    sig->severity = loggable ? rec->severity : EVT_NOT_LOGGABLE;
    sig->ack = ack;
    sig->sender_pid = ose::current_process();
    sig->module_address = vude_address;
    sig->profile_mask = 0;
}

void evt_util_add_variable_data(void* sig, const EventRecord* rec, std::va_list ap) {
    auto* base = static_cast<std::uint8_t*>(sig);
    for (std::uint32_t i = 0; i < rec->nparams; ++i) {
        const std::uint32_t w = rec->params[i].desc;
        const std::uint32_t len = rec->params[i].length;
        const std::uint32_t off = w & EVT_PARAM_OFFSET_MASK;
        // Offsets below 80 would overwrite the header. Testing len against sig_size first keeps
        // the subtraction from wrapping. With sig_size 88, offset 84 and length 40, 84 <= 48 fails
        // and the slot is skipped.
        const bool fits = off >= EVT_HEADER_SIZE && len <= rec->sig_size &&
                          off <= rec->sig_size - len && len != 0;
        std::uint8_t* slot = base + off;
        // Tested before the string bit, so kind 3, which has both bits set, is a block.
        if ((w & EVT_PARAM_BLOCK) != 0) {
            const void* from = va_arg(ap, const void*);
            if (!fits) continue;
            if (from != nullptr) {
                std::memcpy(slot, from, len);
            } else {
                std::memset(slot, 0, len);
            }
        } else if ((w & EVT_PARAM_STRING) != 0) {
            const char* from = va_arg(ap, const char*);
            if (!fits) continue;
            lm::strlcpy(reinterpret_cast<char*>(slot), from != nullptr ? from : "", len);
        } else {
            const std::uint32_t a = va_arg(ap, std::uint32_t);
            // A longer value slot would need shifts of 32 bits or more.
            if (!fits || len > 4) continue;
            for (std::uint32_t b = 0; b < len; ++b) {
                // Most significant byte first: 0x1234 in two bytes gives 0x12, then 0x34; in one
                // byte only 0x34.
                slot[b] = static_cast<std::uint8_t>(a >> (8 * (len - 1 - b)));
            }
        }
    }
}
