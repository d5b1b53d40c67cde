// Definition unit vude.evt, built from vude_evt.def.
#define EVT_UNIT_COMPONENT 0x0002u
#define EVT_UNIT_DEF "loadmod/src/events/vude_evt.def"
#define EVT_UNIT_NAMESPACE vude_evt
#include "loadmod/src/events/unit_body.inc"
