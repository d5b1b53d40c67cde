// The management library for processes without table classes.
#pragma once

#include <cstdint>

#include "smf/src/embmgt/core/em_lib.h"
#include "smf/src/embmgt/plain/em_ntc.h"

// A library instance on `dispatcher` with the default realm and user
// signals (count, then numbers; none), with a name-service client of its
// own and its four status tables registered; none when it cannot be
// allocated or does not start.
em_Lib* em_Init(void* dispatcher, std::uint32_t realm, const std::uint32_t* userSigs);
// As em_Init with the caller's name-service client.
em_Lib* em_InitWithEzns(void* dispatcher, void* ezns, std::uint32_t realm,
                        const std::uint32_t* userSigs);
// Destroys the instance (deregistering everything); 0, or 36 without one.
smf_err em_Cleanup(em_Lib* emh);

smf_err em_replay(em_Ntc* ntc, std::uint32_t tableNo, ose::SIGNAL** initDone);
smf_err em_replayTables(em_Lib* emh, ose::SIGNAL** initDone);
smf_err em_getRow(em_Ntc* ntc, std::uint32_t tableNo, ose::SIGNAL** sig);
smf_err em_nextRow(em_Ntc* ntc, std::uint32_t tableNo, ose::SIGNAL** sig);
smf_err em_createRow(em_Ntc* ntc, std::uint32_t tableNo, ose::SIGNAL** sig);
smf_err em_modifyRow(em_Ntc* ntc, std::uint32_t tableNo, ose::SIGNAL** sig);
smf_err em_deleteRow(em_Ntc* ntc, std::uint32_t tableNo, ose::SIGNAL** sig);
smf_err em_sendSignal(em_Ntc* ntc, std::uint32_t tableNo, ose::SIGNAL** request,
                      ose::SIGNAL** response);
smf_err em_purge(em_Lib* emh, std::uint32_t realm);
smf_err em_appPushMessage(em_Lib* emh, ose::PROCESS mgmtPid, const char* text, smf_err result,
                          std::uint32_t value);
smf_err em_sendResponse(em_Lib* emh, ose::SIGNAL** request, smf_err result);
// The broker, 0 when not connected.
ose::PROCESS em_getBrokerPid(em_Lib* emh);
std::uint32_t em_getSubscriberRealm(em_Lib* emh);

// Asks the broker `broker` for the index of `name` in `context`'s name
// space. 45 without a broker, 36 without a text, 41 without signal memory,
// 44 when no answer came within 2 s of the request or of a foreign answer.
smf_err em_resolveName(ose::PROCESS broker, const char* context, const char* name,
                       std::uint32_t realm, std::uint32_t* index);
// The name of `index` in `context`'s name space, into name[64] (at most 63
// characters and a NUL).
smf_err em_resolveIndex(ose::PROCESS broker, const char* context, std::uint32_t index,
                        std::uint32_t realm, char* name);
