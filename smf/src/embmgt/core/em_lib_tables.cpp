// The table list, table identifiers, realms and response headers.
#include <cstring>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/units.h"
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/core/em_lib.h"

// Maps table descriptions to indices and prepares the buffers and headers of responses. addTable
// returns the existing index when name and version both match, otherwise it appends an entry with
// identifier -1, meaning none assigned yet. It keeps the props pointer, so the description must
// outlive the library. The lookups take that index and give a neutral result when it is out of
// range.
std::uint32_t em_Lib::addTable(const em_TableProps_t* props) {
    for (std::uint32_t i = 0; i < tables_.size(); ++i) {
        const em_TableProps_t* p = tables_[i].props;
        if (p->version == props->version && std::strcmp(p->name, props->name) == 0) return i;
    }
    tables_.push_back({props, -1});
    tableCount_ = static_cast<std::uint32_t>(tables_.size());
    return tableCount_ - 1;
}

// The list ends at a null pointer, and indices, if given, needs room for one number per table. A
// repeated table gets its first index again: A, B, A in an empty library yields 0, 1, 0.
void em_Lib::addTables(const em_TableProps_t* const* props, std::uint32_t* indices) {
    if (props == nullptr) return;
    for (std::size_t i = 0; props[i] != nullptr; ++i) {
        const std::uint32_t index = addTable(props[i]);
        if (indices != nullptr) indices[i] = index;
    }
}

bool em_Lib::validAssignedIndex(std::uint32_t tableIndex) {
    if (tableIndex < tables_.size()) return true;
    count(EM_CNT_UNKNOWN_TABLE);
    return false;
}

// 0 means an unknown index, which is also counted; -1 means a known table without an identifier.
int em_Lib::getTableId(std::uint32_t tableIndex) {
    if (!validAssignedIndex(tableIndex)) return 0;
    return tables_[tableIndex].tableId;
}

const em_TableProps_t* em_Lib::tableProps(std::uint32_t tableIndex) const {
    return tableIndex < tables_.size() ? tables_[tableIndex].props : nullptr;
}

const char* em_Lib::tableName(std::uint32_t tableIndex) const {
    const em_TableProps_t* p = tableProps(tableIndex);
    return p != nullptr ? p->name : "";
}

std::uint32_t em_Lib::getValidRealm(std::uint32_t realm) const {
    return realm == EM_DEFAULT_SUBREALM ? realm_ : realm;
}

// Writes the resolved realm back to the caller and returns the part the table uses. For 0x1234
// that is 0x1200, 0x0034 or 0x1234, and 0 for an unknown table.
std::uint32_t em_Lib::getMaskedSubRealm(std::uint32_t& realm, std::uint32_t tableIndex) {
    realm = getValidRealm(realm);
    const em_TableProps_t* p = tableProps(tableIndex);
    switch (p != nullptr ? em_realmScope(*p) : std::uint8_t{EM_REALM_NONE}) {
        case EM_REALM_ONLY:
            return realm & 0xFF00;
        case EM_SUBREALM_ONLY:
            return realm & 0x00FF;
        case EM_REALM_BOTH:
            return realm & 0xFFFF;
        default:
            return 0;
    }
}

void em_Lib::initHeader(ose::SIGNAL* response, const ose::SIGNAL* request, smf_err result) {
    smf_Signal_t* rsp = smf_hdr(response);
    const smf_Signal_t* req = smf_hdr(request);
    rsp->version = SMF_VERSION;
    rsp->subRealm = std::uint32_t{req->subRealm};
    rsp->reqId = std::uint32_t{req->reqId};
    rsp->tableId = std::uint32_t{req->tableId};
    rsp->tableVersion = std::uint32_t{req->tableVersion};
    rsp->cleared = 0;
    rsp->err = result;
    rsp->tlvLen = 0;
    // Needs a byte behind the header, even with tlvLen 0.
    smf_tlvdata(response)[0] = 0;
}

ose::SIGNAL* em_Lib::allocOrReport(ose::OSBUFSIZE size, ose::SIGSELECT sigNo) {
    ose::SIGNAL* sig = smf_nalloc(size, sigNo);
    if (sig == nullptr) {
        genevent(&embmgtevt_resourcelimit, name_, size, "bytes", "signal memory");
        count(EM_CNT_ALLOC_FAILURE);
        return nullptr;
    }
    // Clears everything after the signal number, so fields that initHeader leaves alone start as
    // 0; size must be at least 4.
    std::memset(reinterpret_cast<std::uint8_t*>(sig) + 4, 0, size - 4);
    return sig;
}
