// Heap scaling table and its lookup.
#include "loadmod/src/core/scaling.h"

#include <cstring>

#include "loadmod/src/core/definitions.h"
#include "utils/src/platform/platform.h"

const char ALL_POCS[] = "ALL_POCS";
const char LIST_END[] = "LIST_END";

// The end row is zero in the image; LIST_END is stored below, during static
// initialisation, before any POC is built.
ScaleInfo vude_heap_scale_list[8] = {
    {0, "appMgr", 256, 256}, {0, "sysLogger", 256, 256}, {0, "logMgr", 256, 256},
    {0, "evtMgr", 16, 256},  {3, "VARIzovov", 16, 256},  {3, "CDBJournal", 32, 256},
    {3, "OSM", 64, 256},     {0, nullptr, 0, 0},
};

namespace {
const bool end_marked = (vude_heap_scale_list[7].poc_name = LIST_END, true);
}  // namespace

const ScaleInfo* find_scale_info(const char* poc_name) {
    (void)end_marked;
    const std::uint32_t type = platGetPlatType(platGetInfo());
    for (const ScaleInfo* row = vude_heap_scale_list; row->poc_name != LIST_END; ++row) {
        if (row->platform_type != 0 && row->platform_type != type) continue;
        if (row->poc_name == ALL_POCS || std::strcmp(row->poc_name, poc_name) == 0) return row;
    }
    return nullptr;
}

void POC::scale_resources() {
    const ScaleInfo* row = find_scale_info(name);
    const std::uint64_t scale = row != nullptr ? row->scale : 256;
    def->heap_size &= ~kSizeTopBit;
    heap_size = static_cast<std::uint32_t>(std::uint64_t{def->heap_size} * scale / 256);
    pool_size = def->pool_size & ~kSizeTopBit;
}
