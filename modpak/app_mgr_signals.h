// The notification the tool sends to the application manager at the end of a
// batch run.
#pragma once

#include <cstddef>

#include "platform/be.h"

namespace modpak {

inline constexpr char kAppMgrName[] = "appMgr:255.0";
inline constexpr std::uint32_t APPMGR_NOTIFY = 262;

struct AppMgrNotify {
    ose::be_u32 sig_no;
    ose::be_u32 word4;  // not used
    ose::be_u32 word8;  // not used
    char text[5];       // "/"
};
static_assert(offsetof(AppMgrNotify, text) == 12 && sizeof(AppMgrNotify) == 17);

}  // namespace modpak
