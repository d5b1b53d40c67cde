// The library's dispatch handlers: each gets the signal and the instance
// (the registration's context) and returns 1 when it took the signal (sent,
// kept or freed it), 0 when the dispatcher's caller frees it. The request
// handlers first complete a signal that came in fragments.
#pragma once

#include <cstdint>

#include "platform/ose.h"

int em_HuntSigHandler(ose::SIGNAL* sig, std::uintptr_t context);
int em_AttachSigHandler(ose::SIGNAL* sig, std::uintptr_t context);
int em_RegRespSigHandler(ose::SIGNAL* sig, std::uintptr_t context);
int em_GetSigHandler(ose::SIGNAL* sig, std::uintptr_t context);
int em_NextSigHandler(ose::SIGNAL* sig, std::uintptr_t context);
int em_CreateSigHandler(ose::SIGNAL* sig, std::uintptr_t context);
int em_ModifySigHandler(ose::SIGNAL* sig, std::uintptr_t context);
int em_DeleteSigHandler(ose::SIGNAL* sig, std::uintptr_t context);
int em_ReplayDoneSigHandler(ose::SIGNAL* sig, std::uintptr_t context);
int em_RetryFailedRegsSigHandler(ose::SIGNAL* sig, std::uintptr_t context);
int em_PushMessageSigHandler(ose::SIGNAL* sig, std::uintptr_t context);
int em_ExternalizeSigHandler(ose::SIGNAL* sig, std::uintptr_t context);
int em_UpgradeSigHandler(ose::SIGNAL* sig, std::uintptr_t context);
int em_DowngradeSigHandler(ose::SIGNAL* sig, std::uintptr_t context);
int em_ResolveRespSigHandler(ose::SIGNAL* sig, std::uintptr_t context);
