// Management tables. em_TableCB is the interface through which the library
// core hands a request to a registered object; em_Table decodes a request
// into the members of its generated base class, calls the operation the
// request names, and encodes the members and the library's reserved entries
// into the response. It is also the client side: a table object reads,
// walks, creates, modifies and deletes rows that the broker holds, and asks
// for replays of stored rows.
//
// Generated base classes (table_base.inc) add one member per field and
// toSignal_/fromSignal_; the application's final class implements the
// operations its properties name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ose.h"
#include "smf/src/embmgt/buffer/smf_signalbuffer.h"
#include "smf/src/embmgt/framework/em_field_bits.h"
#include "smf/src/embmgt/framework/em_regkey.h"
#include "smf/src/embmgt/framework/em_table_props.h"
#include "smf/src/embmgt/framework/smf_err.h"

class em_Lib;

class em_TableCB {
  public:
    // Handles one request. `response` is set to the response to send, or
    // none. True when the request signal was taken (it became the response
    // or the object kept it); false when the caller still owns it.
    virtual bool operator()(ose::SIGNAL* request, ose::SIGNAL*& response) = 0;
    virtual ~em_TableCB() = default;
};

// Which reserved entry the next response carries.
enum : std::uint32_t {
    EM_RESERVED_NONE = 0,
    EM_RESERVED_VALUE = 2,      // tag 2 with the question record's identifier byte
    EM_RESERVED_QUESTION = 18,  // tag 18: a question
    EM_RESERVED_PASSWORD = 19,  // tag 18: the export-password question
};

// Question record bits.
inline constexpr std::uint32_t EM_Q_OPTION1 = 0x80000000u;
inline constexpr std::uint32_t EM_Q_OPTION2 = 0x40000000u;
inline constexpr std::uint32_t EM_Q_YESNO = 0x20000000u;
inline constexpr std::uint32_t EM_Q_ANSWERED = 0x10000000u;
inline constexpr std::uint32_t EM_Q_PROMPTLEN = 0x0000FFFFu;

inline constexpr const char* EM_PASSWORD_PROMPT = "Enter password to encrypt/decrypt private data";

// Sub-realm argument that stands for the default.
inline constexpr std::uint32_t EM_DEFAULT_SUBREALM = 0xFF00;

class em_Table : public em_TableCB {
  public:
    // Asserts a library ("emh != 0"); adds the table to it and keeps the index.
    em_Table(em_Lib* emh, const em_TableProps_t* props, em_RegType_t regType = 0,
             std::uint32_t defaultSubRealm = EM_DEFAULT_SUBREALM);
    em_Table(const em_Table&) = delete;
    em_Table& operator=(const em_Table&) = delete;

    // Request entry (slot 1).
    bool operator()(ose::SIGNAL* request, ose::SIGNAL*& response) override;
    // Deregisters every registration of this object, frees a held request.
    ~em_Table() override;

    // Generated per table: the present fields into the buffer / the
    // buffer's entries into the fields. The defaults return false.
    virtual bool toSignal_(smf_SignalBuffer& buf);
    virtual bool fromSignal_(smf_SignalBuffer& buf);

    // Operations; the defaults reset the present set and answer 36, except
    // extern, upgrade and downgrade, which answer 0.
    virtual smf_err get_imp();
    virtual smf_err next_imp();
    virtual smf_err create_imp();
    virtual smf_err remove_imp();
    virtual smf_err modify_imp();
    virtual smf_err extern_imp();
    virtual smf_err upgrade_imp();
    virtual smf_err downgrade_imp();

    // Registers this object for the rows its present key fields select
    // (all rows without keys); only key fields stay present.
    smf_err registerRows();
    // Removes that registration; without key fields every registration of
    // this object (then 33 after the deregistrations went out).
    smf_err deregisterRows();

    // Client-side row operations against the broker; 0xFF00 is the default
    // sub-realm. The answer is decoded into the members.
    smf_err get(std::uint32_t subRealm = EM_DEFAULT_SUBREALM);
    smf_err next(std::uint32_t subRealm = EM_DEFAULT_SUBREALM);
    smf_err create(std::uint32_t subRealm = EM_DEFAULT_SUBREALM);
    smf_err modify(std::uint32_t subRealm = EM_DEFAULT_SUBREALM);
    smf_err remove(std::uint32_t subRealm = EM_DEFAULT_SUBREALM);

    // Asks for a replay of the stored rows the present fields select; the
    // init-done signal (taken over) reaches this process when it finished.
    smf_err replay(ose::SIGNAL** initDone);
    smf_err replaySubRealm(std::uint32_t subRealm, ose::SIGNAL** initDone);

    // Deferred answer to a request the table kept (it returned 3 and took
    // the request): encodes the members into a response and sends it.
    // `ticks` 0 means now. 36 without request, 41 when encoding failed.
    smf_err sendResponse(ose::SIGNAL** request, smf_err result, ose::OSTICK ticks);
    // The same for the current request, from inside an operation.
    smf_err sendResponse(smf_err result, ose::OSTICK ticks);

    // Questions to the user of the current request. True when answered (or
    // when nobody can be asked); false leaves the question in the response.
    bool confirm(std::uint32_t question);
    bool ask(std::uint32_t question, std::string& answer, bool option1, bool option2);
    bool reject(std::uint32_t question, std::uint32_t reason);
    // The export password from the request's answer, valid while the
    // request is; none when the user must still be asked.
    const char* getExportPassword();

    void clearKeys();
    void clearValues();
    void removeClearedFields() { removeCleared_ = 1; }
    void resetState();

    // Decodes a signal into the members; on success it becomes the current request.
    bool unmarshall(ose::SIGNAL* sig);
    // Builds the response to `request` (see operator()); true when the
    // request signal was taken.
    bool makeResponse(smf_err& result, bool withData, ose::SIGNAL* request, ose::SIGNAL*& response);
    // Appends the reserved entries: question, value, failed fields, time stamp.
    bool reservedToSignal(smf_SignalBuffer& buf, smf_err& result);

    // The current request's tableVersion, else the properties' version.
    std::uint32_t cdb_table_version() const;
    // The current request's subRealm, else the default sub-realm (0xFF00
    // meaning the library's realm).
    std::uint32_t getSubscriberRealm() const;

    std::uint32_t tableIndex() const { return tableIndex_; }
    em_Lib* library() const { return emh_; }
    const em_TableProps_t* props() const { return props_; }
    em_RegType_t regType() const { return regType_; }
    std::uint32_t defaultSubRealm() const { return defaultSubRealm_; }
    ose::SIGNAL* currentRequest() const { return currentRequest_; }
    // For an operation that keeps the request to answer later: the table
    // no longer holds it.
    ose::SIGNAL* takeRequest() {
        ose::SIGNAL* r = currentRequest_;
        currentRequest_ = nullptr;
        return r;
    }
    em_FieldBits& present() { return present_; }
    em_FieldBits& failed() { return failed_; }
    const smf_qprops_t& question() const { return qprops_; }
    std::uint32_t reservedKind() const { return reservedKind_; }
    bool removeCleared() const { return removeCleared_ != 0; }
    std::uint64_t timestamp() const { return timestamp_; }
    void setTimestamp(std::uint64_t micros) { timestamp_ = micros; }

  protected:
    std::uint32_t tableIndex_ = 0;
    em_Lib* emh_;
    const em_TableProps_t* props_;
    em_RegType_t regType_;
    std::uint32_t defaultSubRealm_;
    ose::SIGNAL* currentRequest_ = nullptr;
    std::uint32_t reservedKind_ = EM_RESERVED_NONE;
    smf_qprops_t qprops_{};
    std::uint8_t removeCleared_ = 0;
    std::uint64_t timestamp_ = 0;
    em_FieldBits present_;
    em_FieldBits failed_;

  private:
    // The members and reserved entries in a new signal numbered SMF_RSP
    // with `result`; none when encoding failed (the caller reports it).
    ose::SIGNAL* encodeResponse(smf_err& result);
    // The members in a new signal for a client operation or a registration.
    ose::SIGNAL* encodeMembers(bool withTableName);
    smf_err clientOperation(ose::SIGSELECT sigNo, std::uint32_t subRealm);
    // Fills the question record's identifiers and searches the request for
    // an answer.
    bool findAnswer(const char*& answer);
};
