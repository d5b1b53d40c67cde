// Peers of the board.
#include "host/board.h"

#include "peers/mms_cleanup/mms_cleanup.h"
#include "peers/ose_mms/ose_mms.h"
#include "peers/ose_ns/ose_ns.h"
#include "peers/sys_logger/sys_logger.h"

namespace host {

namespace {
constexpr ose::OSPRIORITY kManagerPriority = 10;  // the peers' own default
}  // namespace

// The order must match the flags array in disable(), which pairs the two by index; the last name
// belongs to mgmtBroker. The closing nullptr ends the search.
const char* const PeerSet::kNames[] = {
    "ose_ns",    "ose_mms",         "mms_cleanup",      "ose_fss",   "platProc", "appMgr",
    "sysLogger", "eventMgrService", "ntcParserService", "VARIzovov", nullptr};

bool PeerSet::disable(const std::string& name) {
    bool* flags[] = {&ose_ns, &ose_mms,   &mms_cleanup,     &ose_fss,          &platProc,
                     &appMgr, &sysLogger, &eventMgrService, &ntcParserService, &mgmtBroker};
    for (int i = 0; kNames[i] != nullptr; ++i) {
        if (name == kNames[i]) {
            *flags[i] = false;
            return true;
        }
    }
    return false;
}

// Peers start in the order written here. One that is left out keeps its default member in the
// result, so callers can receive a broker process of 0 or a null mgmt.
BoardPeers start_peers(ose::Kernel& kernel, const PeerSet& set, const peers::PlatBoard& board,
                       std::optional<peers::FssSpace> fixed_space, const std::string& system,
                       std::shared_ptr<broker::BrokerStore> mgmt_store) {
    BoardPeers out;
    if (set.ose_ns) ose_ns_start(kernel);
    if (set.ose_mms) peers::start_ose_mms(kernel);
    if (set.mms_cleanup) peers::start_mms_cleanup(kernel);
    if (set.ose_fss) {
        peers::OseFssOptions o;
        // An empty optional passes through unchanged, leaving the option unset.
        o.fixed_space = fixed_space;
        peers::start_ose_fss(kernel, o);
    }
    if (set.platProc) out.plat_proc = peers::start_plat_proc(kernel, board);
    if (set.appMgr) out.app_mgr = peers::start_app_mgr(kernel);
    // The event manager renders with the formats the log manager collects.
    std::shared_ptr<peers::FormatStore> formats;
    // Only the store is kept from the log manager's result; it stays null when that peer is left
    // out.
    if (set.sysLogger)
        formats = peers::start_sys_logger(kernel, kManagerPriority, nullptr, system).formats;
    if (set.eventMgrService) {
        // Without the log manager, the event manager still needs a store, so it gets a fresh one
        // that no log manager fills.
        if (!formats) formats = std::make_shared<peers::FormatStore>();
        out.event_mgr = peers::start_event_mgr(kernel, formats, kManagerPriority, system);
    }
    if (set.ntcParserService) {
        out.ntc_parser = peers::start_ntc_parser(kernel, kManagerPriority, system);
    }
    if (set.mgmtBroker) {
        // A store given by the caller is used as it is. Otherwise one is opened with an empty
        // path; if that yields null, the broker is not started and the other peers are unaffected.
        if (mgmt_store == nullptr) {
            std::string why;
            mgmt_store = broker::BrokerStore::open("", why);
        }
        if (mgmt_store != nullptr) {
            // The result shares ownership of the context, so it lasts as long as the caller holds
            // the result.
            out.mgmt = std::make_shared<broker::BrokerContext>(mgmt_store, system);
            out.mgmt_broker = broker::start_mgmt_broker(kernel, out.mgmt, kManagerPriority);
        }
    }
    return out;
}

}  // namespace host
