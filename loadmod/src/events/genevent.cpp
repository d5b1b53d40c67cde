// The sixteen entry points of the generation family; each one only finds the
// token, subscriber and realm and hands over to internal_genevent.
#include "loadmod/src/events/genevent.h"

#include "loadmod/src/events/delivery.h"

namespace {

// Gives callers every mix of explicit and default token, subscriber and realm, and passes them all
// to internal_genevent. A variadic function starts the argument list and calls its v-twin, which
// fills in what the caller left out: token 0, and subscriber or realm from the environment of the
// calling process. Both values are cut to one byte, wherever they come from. The result of
// internal_genevent is returned unchanged.
unsigned char env_byte(const char* name) {
    ose::OSADDRESS v = 0;
    // A process without the variable counts as 0, so a missing setting is no error.
    if (!ose::get_envp(ose::current_process(), name, &v)) return 0;
    return static_cast<unsigned char>(v & 0xFF);
}

unsigned char env_subscriber() {
    return env_byte("VUDE_SUBSCRIBER");
}
unsigned char env_realm() {
    return env_byte("VUDE_REALM");
}
// Higher bits are dropped without notice: 0x105 becomes 5.
unsigned char low8(unsigned v) {
    return static_cast<unsigned char>(v & 0xFF);
}

}  // namespace

int vgenevent_sr_ack(em_Ack ack, const EventRecord* rec, unsigned subscriber, unsigned realm,
                     std::va_list ap) {
    return internal_genevent(ack, rec, low8(subscriber), low8(realm), ap);
}

int vgenevent(const EventRecord* rec, std::va_list ap) {
    // Read in its own statement because the order in which arguments are evaluated is not fixed;
    // this way the subscriber is looked up before the realm.
    const unsigned char s = env_subscriber();
    return internal_genevent(0, rec, s, env_realm(), ap);
}
int vgenevent_s(const EventRecord* rec, unsigned subscriber, std::va_list ap) {
    return internal_genevent(0, rec, low8(subscriber), env_realm(), ap);
}
int vgenevent_r(const EventRecord* rec, unsigned realm, std::va_list ap) {
    return internal_genevent(0, rec, env_subscriber(), low8(realm), ap);
}
int vgenevent_sr(const EventRecord* rec, unsigned subscriber, unsigned realm, std::va_list ap) {
    return internal_genevent(0, rec, low8(subscriber), low8(realm), ap);
}
// The list is used up by the call, so whoever started it may only end it afterwards.
int vgenevent_ack(em_Ack ack, const EventRecord* rec, std::va_list ap) {
    const unsigned char s = env_subscriber();
    return internal_genevent(ack, rec, s, env_realm(), ap);
}
int vgenevent_s_ack(em_Ack ack, const EventRecord* rec, unsigned subscriber, std::va_list ap) {
    return internal_genevent(ack, rec, low8(subscriber), env_realm(), ap);
}
int vgenevent_r_ack(em_Ack ack, const EventRecord* rec, unsigned realm, std::va_list ap) {
    return internal_genevent(ack, rec, env_subscriber(), low8(realm), ap);
}

// The variadic members start the argument list and call their v-twin.
#define EVT_FORWARD(call, last) \
    std::va_list ap;            \
    va_start(ap, last);         \
    const int rc = call;        \
    va_end(ap);                 \
    return rc

// The macro's second argument has to be the last named parameter, as va_start requires. The result
// is stored first so that va_end runs before the return.
int genevent(const EventRecord* rec, ...) {
    EVT_FORWARD(vgenevent(rec, ap), rec);
}
int genevent_s(const EventRecord* rec, unsigned subscriber, ...) {
    EVT_FORWARD(vgenevent_s(rec, subscriber, ap), subscriber);
}
// The parameter before the dots is unsigned and not unsigned char, because va_start is undefined
// for a type that default promotion changes.
int genevent_r(const EventRecord* rec, unsigned realm, ...) {
    EVT_FORWARD(vgenevent_r(rec, realm, ap), realm);
}
int genevent_sr(const EventRecord* rec, unsigned subscriber, unsigned realm, ...) {
    EVT_FORWARD(vgenevent_sr(rec, subscriber, realm, ap), realm);
}
int genevent_ack(em_Ack ack, const EventRecord* rec, ...) {
    EVT_FORWARD(vgenevent_ack(ack, rec, ap), rec);
}
int genevent_s_ack(em_Ack ack, const EventRecord* rec, unsigned subscriber, ...) {
    EVT_FORWARD(vgenevent_s_ack(ack, rec, subscriber, ap), subscriber);
}
int genevent_r_ack(em_Ack ack, const EventRecord* rec, unsigned realm, ...) {
    EVT_FORWARD(vgenevent_r_ack(ack, rec, realm, ap), realm);
}
// Takes nothing from the environment, so the result does not depend on which process calls.
int genevent_sr_ack(em_Ack ack, const EventRecord* rec, unsigned subscriber, unsigned realm, ...) {
    EVT_FORWARD(vgenevent_sr_ack(ack, rec, subscriber, realm, ap), realm);
}
