// The per-process core of the embedded management library: finds the
// management broker through the name service and watches it, registers
// every table object's rows with it one at a time in key order, queues
// replays of stored rows and hands the init-done signals back, re-does both
// when the broker returns, and serves the broker's requests through the
// dispatcher.
//
// Defined here (core/): everything up to and including the requests from the
// broker (handle*Sig, invokeCallbacks, both sendResponse) and the push-session
// set-up they need (setupPushMessageCookie, findPushMessageCookie,
// handlePushMessage). Defined beside the client operations and push messages
// (requests/): getRow ... deleteRow, purge, sendAndReceive,
// initPushMessageCookie, appPushMessage, put_field. Defined with the status
// tables (status/): getStatus ... nextReplayReq.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "platform/ose.h"
#include "smf/src/embmgt/core/em_lib_types.h"
#include "smf/src/embmgt/framework/em_regkey.h"
#include "smf/src/embmgt/framework/em_table.h"
#include "smf/src/embmgt/framework/em_table_props.h"
#include "smf/src/embmgt/framework/smf_err.h"
#include "utils/src/messaging/dispatch.h"
#include "utils/src/messaging/dispatch_alloc.h"

// The broker's name in the name service.
inline constexpr const char* EM_BROKER_NAME = "VARIzovov";

// Connection states.
enum : std::uint32_t {
    EM_STATE_NEVER_FOUND = 0,
    EM_STATE_CONNECTED = 1,
    EM_STATE_LOST = 2,
    EM_STATE_RECONNECTED = 3,
};

// Counters, in their order.
enum : unsigned {
    EM_CNT_BROKER_UNAVAILABLE = 0,
    EM_CNT_UNKNOWN_TABLE = 1,
    EM_CNT_SPARE = 2,  // never counted
    EM_CNT_ALLOC_FAILURE = 3,
    EM_CNT_DUP_HUNT = 4,
    EM_CNT_REQID_MISMATCH = 5,
    EM_CNT_TABLEID_MISMATCH = 6,
    EM_CNT_VERSION_MISMATCH = 7,
    EM_CNT_REG_ERROR = 8,
    EM_CNT_TABLE_OPER_ERROR = 9,
    EM_CNT_UNMARSHALL_ERROR = 10,
    EM_NUM_COUNTERS = 11,
};

// Orders the registrations by their keys.
struct em_RegKeyPtrLess {
    bool operator()(const em_RegKey* a, const em_RegKey* b) const { return *a < *b; }
};

class em_Lib {
  public:
    using RegMap = std::multimap<em_RegKey*, em_TableCB*, em_RegKeyPtrLess,
                                 LmAllocator<std::pair<em_RegKey* const, em_TableCB*>>>;
    struct TableEntry {
        const em_TableProps_t* props;
        int tableId;  // -1 until the broker assigns one
    };
    using TableList = std::vector<TableEntry, LmAllocator<TableEntry>>;
    using TableMap = LmMap<std::uint32_t, std::uint32_t>;
    using ReplayQueue = std::list<ReplayRequest_t*, LmAllocator<ReplayRequest_t*>>;
    using CookieList = std::list<PushMessageCookie, LmAllocator<PushMessageCookie>>;
    using RowDurations = std::vector<RowDuration_t, LmAllocator<RowDuration_t>>;

    // An instance on `dispatcher` with the default realm; `ezns` is a
    // name-service client to use (none: init creates one).
    em_Lib(void* dispatcher, std::uint32_t realm, void* ezns = nullptr);
    em_Lib(const em_Lib&) = delete;
    em_Lib& operator=(const em_Lib&) = delete;
    // Cleanup: leaves the dispatcher and the name service, deregisters every
    // registration, frees the queue and the records.
    ~em_Lib();

    // Start-up; `userSigs` is a count followed by that many signal numbers
    // (none: no user signals). 0, or the failing dispatcher or name-service code.
    int init(const std::uint32_t* userSigs);

    // --- Tables and registrations ---
    // Index of the table with this name and version, appended when new.
    std::uint32_t addTable(const em_TableProps_t* props);
    // addTable for each of a null-terminated array, storing each index.
    void addTables(const em_TableProps_t* const* props, std::uint32_t* indices);
    smf_err registerRows(std::uint32_t tableIndex, em_TableCB* cb, em_TableKeys* keys,
                         em_RegType_t type, std::uint32_t subRealm, bool flag);
    smf_err deregisterRows(std::uint32_t tableIndex, em_TableCB* cb, em_TableKeys* keys,
                           em_RegType_t type, std::uint32_t subRealm);
    // Every registration of the callback, for one table or all (-1); 33.
    smf_err deregister(em_TableCB* cb, int tableIndex);

    // --- Replay ---
    // Queues a replay; the init-done signal is taken over (*initDone none).
    // The key bytes are copied.
    smf_err replay(std::uint32_t tableIndex, query_t query, ose::SIGNAL** initDone,
                   em_RegType_t type, std::uint32_t realm);
    // Sends the front of the queue when it can.
    smf_err replay();
    smf_err replayAll(ose::SIGNAL** initDone);

    // -1 unassigned; 0 for an invalid index (counted as an unknown table).
    int getTableId(std::uint32_t tableIndex);
    std::uint32_t getMaskedSubRealm(std::uint32_t& realm, std::uint32_t tableIndex);
    std::uint32_t getValidRealm(std::uint32_t realm) const;
    bool validAssignedIndex(std::uint32_t tableIndex);
    bool isDuplicateReplayRequest(std::uint32_t tableIndex, em_RegType_t type, std::uint32_t realm,
                                  const query_t& query) const;
    // Response header from a request: version 6, subRealm, reqId, tableId,
    // tableVersion, byte 38 0, err, no data.
    static void initHeader(ose::SIGNAL* response, const ose::SIGNAL* request, smf_err result);

    // --- Broker connection and registration (dispatch handlers) ---
    void changeState(ose::SIGNAL* sig);
    bool handleHuntSig(ose::SIGNAL* sig);
    bool handleAttachSig(ose::SIGNAL* sig);
    bool handleRegRespSig(ose::SIGNAL* sig);
    bool handleReplayDoneSig(ose::SIGNAL* sig);
    bool retryFailedRegs(ose::SIGNAL* sig);
    smf_err scheduleTimeout();
    void doRegistrations();
    // Sends this registration when connected and nothing is in flight.
    smf_err sendRegisterSig(em_RegKey* key);
    // Registration walk from `pos` (end: from the first registration).
    smf_err sendRegisterSig(RegMap::iterator pos);
    smf_err sendDeregisterSig(em_RegKey* key);
    // Reports the duration of a timed replayed row (not for result 3).
    void printRowDuration(std::uint32_t reqId, std::uint32_t tableIndex, smf_err result);

    // --- Requests from the broker ---
    bool handleGetSig(ose::SIGNAL* sig);
    bool handleNextSig(ose::SIGNAL* sig);
    bool handleCreateSig(ose::SIGNAL* sig);
    bool handleModifySig(ose::SIGNAL* sig);
    bool handleDeleteSig(ose::SIGNAL* sig);
    bool handleExternalizeSig(ose::SIGNAL* sig);
    bool handleUpgradeSig(ose::SIGNAL* sig);
    bool handleDowngradeSig(ose::SIGNAL* sig);
    bool invokeCallbacks(ose::SIGNAL* sig);
    smf_err sendResponse(ose::SIGNAL** request, smf_err result);
    smf_err sendResponse(ose::SIGNAL** request, ose::SIGNAL** response);

    // --- Client operations (requests/) ---
    smf_err getRow(std::uint32_t tableIndex, ose::SIGNAL** sig, std::uint32_t realm);
    smf_err nextRow(std::uint32_t tableIndex, ose::SIGNAL** sig, std::uint32_t realm);
    smf_err createRow(std::uint32_t tableIndex, ose::SIGNAL** sig, std::uint32_t realm);
    smf_err modifyRow(std::uint32_t tableIndex, ose::SIGNAL** sig, std::uint32_t realm);
    smf_err deleteRow(std::uint32_t tableIndex, ose::SIGNAL** sig, std::uint32_t realm);
    smf_err purge(std::uint32_t realm);
    smf_err sendAndReceive(ose::SIGNAL** sig, ose::SIGSELECT awaited, std::uint32_t realm);

    // --- Push messages (sessions set up here; sending them in requests/) ---
    smf_err setupPushMessageCookie(ose::SIGNAL* request);
    PushMessageCookie* findPushMessageCookie(ose::PROCESS mgmtPid);
    smf_err initPushMessageCookie(ose::SIGNAL* request);
    smf_err appPushMessage(ose::PROCESS mgmtPid, const std::string& text, smf_err result,
                           std::uint32_t value);
    bool handlePushMessage(ose::SIGNAL* sig);
    static bool put_field(std::uint8_t* dest, std::uint32_t tag, std::uint32_t length,
                          const void* bytes);

    // --- Status tables (status/) ---
    smf_err getStatus(em_Table* table);
    smf_err getRegEntry(em_Table* table);
    smf_err nextRegEntry(em_Table* table);
    smf_err getReplayReq(em_Table* table);
    smf_err nextReplayReq(em_Table* table);

    // --- State, for the tables, the status tables and the plain functions ---
    bool connected() const {
        return state_ == EM_STATE_CONNECTED || state_ == EM_STATE_RECONNECTED;
    }
    // Adds one to a counter (wrapping at 256).
    void count(unsigned counter) { ++counters_[counter]; }
    std::uint8_t counter(unsigned counter) const { return counters_[counter]; }
    std::uint32_t nextReqId() { return reqCounter_++; }
    const char* name() const { return name_; }
    const char* tableName(std::uint32_t tableIndex) const;
    const em_TableProps_t* tableProps(std::uint32_t tableIndex) const;

    std::uint32_t realm_;
    void* dispatcher_;
    std::uint32_t dispatchRegId_ = 0;
    void* ezns_;
    std::uint32_t tableCount_ = 0;
    std::uint32_t reqCounter_ = 0;
    std::uint8_t brokerStatus_ = 0;
    ose::PROCESS broker_ = 0;
    std::uint32_t state_ = EM_STATE_NEVER_FOUND;
    char name_[33] = {};
    ose::OSTICK startTicks_ = 0;
    ose::OSTICK tickLength_ = 0;  // microseconds per tick
    RegMap regs_;
    TableList tables_;
    TableMap tableMap_;
    ReplayQueue replayQueue_;
    std::uint32_t outstandingReqId_ = 0;
    em_RegKey* outstanding_ = nullptr;
    em_RegKey* hint_ = nullptr;
    ose::OSATTREF retryAlarm_ = 0;
    std::uint8_t retryPending_ = 0;
    std::int32_t numUserSigs_ = 0;
    ose::SIGSELECT* sigsToRecieve_ = nullptr;
    CookieList* pushCookies_ = nullptr;
    RowDurations rowDurations_;
    std::uint8_t tableProfiling_ = 0;
    std::uint8_t rowProfiling_ = 0;
    std::uint8_t counters_[EM_NUM_COUNTERS] = {};
    em_Table* statusTables_[4] = {};  // profiling configuration, status, registrations, replays
    bool ownsEzns_ = false;           // init created the name-service client

    // Records the arrival of a replayed row request (row profiling).
    void recordRowStart(std::uint32_t reqId);

  private:
    RegMap::iterator findReg(const em_RegKey* key);
    void eraseRegistration(RegMap::iterator it);
    // A new queued request with a copy of the key bytes; none without memory.
    ReplayRequest_t* newReplayRequest(std::uint32_t tableIndex, std::uint32_t realm,
                                      em_RegType_t type, const query_t& query);
    // Releases waiting replays of the table for this realm.
    void releaseReplays(std::uint32_t tableIndex, std::uint32_t realm);
    // Removes a finished request, sending its init-done signal; the next one.
    ReplayQueue::iterator finishReplay(ReplayQueue::iterator it);
    // Allocation of a zeroed signal built field by field; raises and counts a failure.
    ose::SIGNAL* allocOrReport(ose::OSBUFSIZE size, ose::SIGSELECT sigNo);
    // Version check of a request; raises and counts a mismatch.
    bool versionOk(ose::SIGNAL* sig);
    // The table of a request and its key entries (none when `withKeys` is
    // false or it has none); false, counted, for an unknown table.
    bool requestKeys(ose::SIGNAL* sig, std::uint32_t& tableIndex, em_TableKeys*& keys,
                     bool withKeys);
    // Sends a table's response to the request's sender (push sessions
    // opened when `push`), or frees it; returns `taken`.
    bool deliver(ose::SIGNAL* sig, ose::SIGNAL*& response, bool taken, bool push);
    smf_err answerRequest(ose::SIGNAL** request, ose::SIGNAL** response, smf_err result);
};

// The dispatch rows of the library (em_dispMapSize rows), registered with
// the instance as context.
inline constexpr unsigned em_dispMapSize = 15;
extern const dispatch_map_s em_dispatchMap[em_dispMapSize];

// The name-service callbacks of the broker subscription.
void em_subscribeCB(const char* fullName, const char* path, std::uintptr_t context);
void em_removeCB(const char* fullName, const char* path, std::uintptr_t context);

// A time as seconds and microseconds.
struct em_TimeVal {
    std::uint32_t sec;
    std::uint32_t usec;
};
// The library's clock: seconds and microseconds of the system time.
em_TimeVal em_now();
// end - start as seconds and microseconds; nothing when an argument is missing.
void embmgt_TimeDiff(const em_TimeVal* start, const em_TimeVal* end, em_TimeVal* diff);
