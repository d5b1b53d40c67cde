// Entry of the relocation anchor record; the record only marks an address.
#include "loadmod/src/core/lm_image.h"

void vude_relocation_anchor(int, char**) {}
