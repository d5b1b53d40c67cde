// Definition unit embmgt.evt, built from embmgt_evt.def.
#define EVT_UNIT_COMPONENT 0x0029u
#define EVT_UNIT_DEF "loadmod/src/events/embmgt_evt.def"
#define EVT_UNIT_NAMESPACE embmgt_evt
#include "loadmod/src/events/unit_body.inc"
