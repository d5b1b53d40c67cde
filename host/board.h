// A board as the appliance has it for this load module: the peers and the
// "/ftl0" volume.
#pragma once

#include <optional>
#include <string>

#include "peers/app_mgr/app_mgr.h"
#include "peers/event_mgr/event_mgr.h"
#include "peers/mgmt_broker/mgmt_broker.h"
#include "peers/ntc_parser/ntc_parser.h"
#include "peers/ose_fss/ose_fss.h"
#include "peers/plat_proc/plat_proc.h"
#include "platform/kernel.h"

namespace host {

// Peers a user can leave out with --no-NAME.
struct PeerSet {
    bool ose_ns = true;
    bool ose_mms = true;
    bool mms_cleanup = true;
    bool ose_fss = true;
    bool platProc = true;
    bool appMgr = true;
    bool sysLogger = true;
    bool eventMgrService = true;
    bool ntcParserService = true;
    bool mgmtBroker = true;  // "VARIzovov"
    // Sets the flag of `name`; false for an unknown peer.
    bool disable(const std::string& name);
    static const char* const kNames[];
};

struct BoardPeers {
    peers::AppMgr app_mgr;
    peers::PlatProc plat_proc;
    peers::EventMgr event_mgr;
    peers::NtcParser ntc_parser;
    ose::PROCESS mgmt_broker = 0;
    std::shared_ptr<broker::BrokerContext> mgmt;  // outlives a broker restart
};

// Starts the chosen peers on `kernel`; its "/ftl0" volume must be added first.
// `system` is the system name (without "_slot") under which the log and event
// managers announce themselves: the one "SystemName" of "main" carries
// (empty: the kernel's). The management broker keeps its rows in
// `mgmt_store` (none: a database in memory).
BoardPeers start_peers(ose::Kernel& kernel, const PeerSet& set, const peers::PlatBoard& board = {},
                       std::optional<peers::FssSpace> fixed_space = std::nullopt,
                       const std::string& system = "",
                       std::shared_ptr<broker::BrokerStore> mgmt_store = nullptr);

}  // namespace host
