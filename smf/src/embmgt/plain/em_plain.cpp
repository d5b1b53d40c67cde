/*
 * Wraps the library instance and its table sets in free functions that work on plain pointers. An
 * instance is built in load-module memory, started and given its status tables, and em_Cleanup
 * takes it apart again. The remaining functions check their handle and forward, either to an
 * em_Ntc, which maps the table number, or to the em_Lib itself. A null set yields 33, the same
 * code as a bad table number, while a null library yields 36 or, in the two getters, 0.
 */
#include "smf/src/embmgt/plain/em_plain.h"

#include <new>
#include <string>

#include "loadmod/src/memory/lm_malloc.h"
#include "smf/src/embmgt/status/embmgt_status_tables.h"

namespace {

// The instance lives in the load module's heap like the rest of the library.
em_Lib* make_instance(void* dispatcher, void* ezns, std::uint32_t realm,
                      const std::uint32_t* userSigs) {
    // Memory and construction are separate steps, so em_Cleanup must undo them separately too; a
    // plain delete would not match this allocation.
    void* memory = lm::malloc(sizeof(em_Lib));
    if (memory == nullptr) return nullptr;
    auto* emh = new (memory) em_Lib(dispatcher, realm, ezns);
    // The object is already constructed when init fails, so it needs the destructor as well as the
    // release of its memory.
    if (emh->init(userSigs) != 0) {
        em_Cleanup(emh);
        return nullptr;
    }
    // The status tables are added only once init has succeeded.
    em_createStatusTables(*emh);
    return emh;
}

}  // namespace

em_Lib* em_Init(void* dispatcher, std::uint32_t realm, const std::uint32_t* userSigs) {
    return make_instance(dispatcher, nullptr, realm, userSigs);
}

em_Lib* em_InitWithEzns(void* dispatcher, void* ezns, std::uint32_t realm,
                        const std::uint32_t* userSigs) {
    return make_instance(dispatcher, ezns, realm, userSigs);
}

smf_err em_Cleanup(em_Lib* emh) {
    if (emh == nullptr) return SMF_ERR_UNSUPPORTED;
    // The destructor has to run while the memory is still held. Afterwards no em_Ntc may keep this
    // instance in its emh, since validTable compares that pointer with null and cannot notice a
    // destroyed library.
    emh->~em_Lib();
    lm::free(emh);
    return SMF_OK;
}

smf_err em_replay(em_Ntc* ntc, std::uint32_t tableNo, ose::SIGNAL** initDone) {
    return ntc != nullptr ? ntc->replay(tableNo, initDone) : SMF_ERR_UNKNOWN_TABLE;
}

smf_err em_replayTables(em_Lib* emh, ose::SIGNAL** initDone) {
    return emh != nullptr ? emh->replayAll(initDone) : SMF_ERR_UNSUPPORTED;
}

smf_err em_getRow(em_Ntc* ntc, std::uint32_t tableNo, ose::SIGNAL** sig) {
    return ntc != nullptr ? ntc->getRow(tableNo, sig) : SMF_ERR_UNKNOWN_TABLE;
}

smf_err em_nextRow(em_Ntc* ntc, std::uint32_t tableNo, ose::SIGNAL** sig) {
    return ntc != nullptr ? ntc->nextRow(tableNo, sig) : SMF_ERR_UNKNOWN_TABLE;
}

smf_err em_createRow(em_Ntc* ntc, std::uint32_t tableNo, ose::SIGNAL** sig) {
    return ntc != nullptr ? ntc->createRow(tableNo, sig) : SMF_ERR_UNKNOWN_TABLE;
}

smf_err em_modifyRow(em_Ntc* ntc, std::uint32_t tableNo, ose::SIGNAL** sig) {
    return ntc != nullptr ? ntc->modifyRow(tableNo, sig) : SMF_ERR_UNKNOWN_TABLE;
}

smf_err em_deleteRow(em_Ntc* ntc, std::uint32_t tableNo, ose::SIGNAL** sig) {
    return ntc != nullptr ? ntc->deleteRow(tableNo, sig) : SMF_ERR_UNKNOWN_TABLE;
}

smf_err em_sendSignal(em_Ntc* ntc, std::uint32_t tableNo, ose::SIGNAL** request,
                      ose::SIGNAL** response) {
    return ntc != nullptr ? ntc->sendResponse(tableNo, request, response) : SMF_ERR_UNKNOWN_TABLE;
}

smf_err em_purge(em_Lib* emh, std::uint32_t realm) {
    return emh != nullptr ? emh->purge(realm) : SMF_ERR_UNSUPPORTED;
}

smf_err em_appPushMessage(em_Lib* emh, ose::PROCESS mgmtPid, const char* text, smf_err result,
                          std::uint32_t value) {
    if (emh == nullptr) return SMF_ERR_UNSUPPORTED;
    // A std::string must not be built from a null pointer, so a missing text becomes an empty one.
    return emh->appPushMessage(mgmtPid, text != nullptr ? std::string(text) : std::string(), result,
                               value);
}

smf_err em_sendResponse(em_Lib* emh, ose::SIGNAL** request, smf_err result) {
    return emh != nullptr ? emh->sendResponse(request, result) : SMF_ERR_UNSUPPORTED;
}

ose::PROCESS em_getBrokerPid(em_Lib* emh) {
    // The stored broker_ is handed out only while connected() holds.
    return emh != nullptr && emh->connected() ? emh->broker_ : 0;
}

std::uint32_t em_getSubscriberRealm(em_Lib* emh) {
    // A result of 0 can mean a missing instance or a realm of 0.
    return emh != nullptr ? emh->realm_ : 0;
}
