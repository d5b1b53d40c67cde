/*
 * Turns a table number of the set into the library's table index and forwards the operation to the
 * library instance with the set's sub-realm. Every function first asks validTable, so an unusable
 * set or number ends with 33 before the library is called, and the caller's signal is left
 * untouched.
 */
#include "smf/src/embmgt/plain/em_ntc.h"

smf_err em_Ntc::replay(std::uint32_t tableNo, ose::SIGNAL** initDone) {
    if (!validTable(tableNo)) return SMF_ERR_UNKNOWN_TABLE;
    // The query is passed empty, and this is the one call that also hands on the registration
    // type.
    return emh->replay(tables[tableNo], query_t{}, initDone, regType, subRealm);
}

smf_err em_Ntc::getRow(std::uint32_t tableNo, ose::SIGNAL** sig) {
    if (!validTable(tableNo)) return SMF_ERR_UNKNOWN_TABLE;
    return emh->getRow(tables[tableNo], sig, subRealm);
}

smf_err em_Ntc::nextRow(std::uint32_t tableNo, ose::SIGNAL** sig) {
    if (!validTable(tableNo)) return SMF_ERR_UNKNOWN_TABLE;
    return emh->nextRow(tables[tableNo], sig, subRealm);
}

smf_err em_Ntc::createRow(std::uint32_t tableNo, ose::SIGNAL** sig) {
    if (!validTable(tableNo)) return SMF_ERR_UNKNOWN_TABLE;
    return emh->createRow(tables[tableNo], sig, subRealm);
}

smf_err em_Ntc::modifyRow(std::uint32_t tableNo, ose::SIGNAL** sig) {
    if (!validTable(tableNo)) return SMF_ERR_UNKNOWN_TABLE;
    return emh->modifyRow(tables[tableNo], sig, subRealm);
}

smf_err em_Ntc::deleteRow(std::uint32_t tableNo, ose::SIGNAL** sig) {
    if (!validTable(tableNo)) return SMF_ERR_UNKNOWN_TABLE;
    return emh->deleteRow(tables[tableNo], sig, subRealm);
}

smf_err em_Ntc::sendResponse(std::uint32_t tableNo, ose::SIGNAL** request, ose::SIGNAL** response) {
    if (!validTable(tableNo)) return SMF_ERR_UNKNOWN_TABLE;
    // The table number only serves as a check here; the library gets just the two signals.
    return emh->sendResponse(request, response);
}
