// Questions to the user of the current request: the record goes into the
// response, and the broker sends the request again with the answer.
#include <cstring>

#include "smf/src/embmgt/core/em_lib.h"
#include "smf/src/embmgt/framework/em_table.h"

namespace {

// Whether the request's originator can be asked at all.
bool canAsk(ose::SIGNAL* request) {
    return request != nullptr && (smf_hdr(request)->flags & SMF_FLAG_INTERACTIVE) != 0;
}

}  // namespace

bool em_Table::findAnswer(const char*& answer) {
    // The search fills in a copy, so qprops_ still holds the unanswered question if it has to be
    // sent.
    smf_qprops_t found = qprops_;
    answer = nullptr;
    if (!smf_SignalBuffer::findq(currentRequest_, found, answer, nullptr)) return false;
    return (std::uint32_t{found.flags} & EM_Q_ANSWERED) != 0 && answer != nullptr;
}

// On false the operation must return SMF_ERR_QUESTION, since reservedToSignal() writes the
// question with that result alone. A request that cannot be asked counts as confirmed.
bool em_Table::confirm(std::uint32_t question) {
    if (!canAsk(currentRequest_)) return true;
    reservedKind_ = EM_RESERVED_QUESTION;
    qprops_.flags = EM_Q_OPTION1 | EM_Q_OPTION2 | EM_Q_YESNO;
    // The id is cut to its low byte, so question 0x105 travels as 0x05.
    qprops_.questionId = static_cast<std::uint8_t>(question);
    qprops_.reason = 0;
    qprops_.tableId = static_cast<std::uint16_t>(emh_->getTableId(tableIndex_));
    const char* answer = nullptr;
    // A "no" returns with reservedKind_ still set, so the question can go out again.
    if (!findAnswer(answer) || (answer[0] != 'y' && answer[0] != 'Y')) return false;
    reservedKind_ = EM_RESERVED_NONE;
    return true;
}

// When nobody can be asked this returns true with `answer` untouched, so the caller must give it a
// usable value first. An empty answer from the user is accepted.
bool em_Table::ask(std::uint32_t question, std::string& answer, bool option1, bool option2) {
    if (!canAsk(currentRequest_)) return true;
    reservedKind_ = EM_RESERVED_QUESTION;
    qprops_.flags = (option1 ? EM_Q_OPTION1 : 0) | (option2 ? EM_Q_OPTION2 : 0);
    qprops_.questionId = static_cast<std::uint8_t>(question);
    qprops_.reason = 0;
    qprops_.tableId = static_cast<std::uint16_t>(emh_->getTableId(tableIndex_));
    const char* text = nullptr;
    if (!findAnswer(text)) return false;
    answer = text;
    reservedKind_ = EM_RESERVED_NONE;
    return true;
}

bool em_Table::reject(std::uint32_t question, std::uint32_t reason) {
    if (currentRequest_ == nullptr) return false;
    reservedKind_ = EM_RESERVED_QUESTION;
    qprops_.questionId = static_cast<std::uint8_t>(question);
    qprops_.tableId = static_cast<std::uint16_t>(emh_->getTableId(tableIndex_));
    const char* text = nullptr;
    // Searches with qprops_ itself, unlike findAnswer(), so what is found stays in the record that
    // goes out. The reason is therefore set afterwards and the answered flag removed.
    smf_SignalBuffer::findq(currentRequest_, qprops_, text, nullptr);
    qprops_.reason = static_cast<std::uint8_t>(reason);
    qprops_.flags = std::uint32_t{qprops_.flags} & ~EM_Q_ANSWERED;
    return true;
}

const char* em_Table::getExportPassword() {
    reservedKind_ = EM_RESERVED_PASSWORD;
    // For a password, flags holds the length of the prompt in place of the option bits.
    qprops_.flags = static_cast<std::uint32_t>(std::strlen(EM_PASSWORD_PROMPT));
    qprops_.questionId = 0;
    qprops_.reason = 0;
    qprops_.tableId = 0;
    smf_qprops_t found = qprops_;
    const char* answer = nullptr;
    if (!smf_SignalBuffer::findq(currentRequest_, found, answer, EM_PASSWORD_PROMPT))
        return nullptr;
    // An empty password counts as no answer, and reservedKind_ stays set so that the prompt is
    // sent.
    if ((std::uint32_t{found.flags} & EM_Q_ANSWERED) == 0 || answer == nullptr || answer[0] == 0)
        return nullptr;
    reservedKind_ = EM_RESERVED_NONE;
    return answer;
}
