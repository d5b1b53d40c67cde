// A set of tables that a process without table classes registered under one
// registration type and sub-realm; its functions take a table number into
// the set.
#pragma once

#include <cstdint>

#include "smf/src/embmgt/core/em_lib.h"

class em_Ntc {
  public:
    em_Lib* emh = nullptr;
    std::uint32_t numTables = 0;
    em_RegType_t regType = 0;
    std::uint32_t subRealm = EM_DEFAULT_SUBREALM;
    // Table indices as addTable returned them, one per table number.
    const std::uint32_t* tables = nullptr;

    bool validTable(std::uint32_t tableNo) const {
        return emh != nullptr && tables != nullptr && tableNo < numTables;
    }
    // Each: 33 for a table number outside the set.
    smf_err replay(std::uint32_t tableNo, ose::SIGNAL** initDone);
    smf_err getRow(std::uint32_t tableNo, ose::SIGNAL** sig);
    smf_err nextRow(std::uint32_t tableNo, ose::SIGNAL** sig);
    smf_err createRow(std::uint32_t tableNo, ose::SIGNAL** sig);
    smf_err modifyRow(std::uint32_t tableNo, ose::SIGNAL** sig);
    smf_err deleteRow(std::uint32_t tableNo, ose::SIGNAL** sig);
    smf_err sendResponse(std::uint32_t tableNo, ose::SIGNAL** request, ose::SIGNAL** response);
};
