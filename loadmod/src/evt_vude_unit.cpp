// Definition unit vude.evt, built from vude_evt.def.
#include "loadmod/src/evt_unit.h"
#include "loadmod/src/evt_units.h"

#define EVT_UNIT_COMPONENT 0x0002u

namespace {
enum class evt_index : std::uint32_t {
#define EVT(...) EVT_INDEX(__VA_ARGS__)
#include "loadmod/src/vude_evt.def"
#undef EVT
};
}  // namespace

using namespace evt_def;
#define EVT(...) EVT_RECORD(__VA_ARGS__)
#include "loadmod/src/vude_evt.def"
#undef EVT

namespace vude_evt {

EventTableWord events[] = {
    EventTableWord{.next = nullptr},
#define EVT(...) EVT_TABLE_ENTRY(__VA_ARGS__)
#include "loadmod/src/vude_evt.def"
#undef EVT
    EventTableWord{.record = nullptr},
};

namespace {
// Runs before the load module's main code: puts this unit at the head of
// EventRecordList.
struct Link {
    Link() {
        events[0].next = EventRecordList;
        EventRecordList = events;
    }
} link;
}  // namespace

}  // namespace vude_evt
