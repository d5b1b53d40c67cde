// The generation family: the one way for code of the load module to report
// an event. Each member returns 1 when the event was sent, dropped by the
// filters or queued for later, 0 when it was neither sent nor queued.
//
// After the fixed arguments comes one argument per parameter descriptor of
// the record, in descriptor order: an int-sized integer for a value slot, a
// NUL-terminated string for a text slot, a pointer to `length` bytes for a
// block slot. Without a subscriber or realm argument the calling process's
// numeric "VUDE_SUBSCRIBER" / "VUDE_REALM" is used (low 8 bits, 0 when unset).
//
// Subscriber and realm are taken as unsigned int (va_start needs a promoted
// last parameter) and cut to 8 bits, as an unsigned char argument would be.
#pragma once

#include <cstdarg>

#include "loadmod/src/events/record.h"

int genevent(const EventRecord* rec, ...);
int genevent_s(const EventRecord* rec, unsigned subscriber, ...);
int genevent_r(const EventRecord* rec, unsigned realm, ...);
int genevent_sr(const EventRecord* rec, unsigned subscriber, unsigned realm, ...);
int genevent_ack(em_Ack ack, const EventRecord* rec, ...);
int genevent_s_ack(em_Ack ack, const EventRecord* rec, unsigned subscriber, ...);
int genevent_r_ack(em_Ack ack, const EventRecord* rec, unsigned realm, ...);
int genevent_sr_ack(em_Ack ack, const EventRecord* rec, unsigned subscriber, unsigned realm, ...);

int vgenevent(const EventRecord* rec, std::va_list ap);
int vgenevent_s(const EventRecord* rec, unsigned subscriber, std::va_list ap);
int vgenevent_r(const EventRecord* rec, unsigned realm, std::va_list ap);
int vgenevent_sr(const EventRecord* rec, unsigned subscriber, unsigned realm, std::va_list ap);
int vgenevent_ack(em_Ack ack, const EventRecord* rec, std::va_list ap);
int vgenevent_s_ack(em_Ack ack, const EventRecord* rec, unsigned subscriber, std::va_list ap);
int vgenevent_r_ack(em_Ack ack, const EventRecord* rec, unsigned realm, std::va_list ap);
int vgenevent_sr_ack(em_Ack ack, const EventRecord* rec, unsigned subscriber, unsigned realm,
                     std::va_list ap);

// Fills the header of a new event: everything but offsets 0..11 (the signal
// number survives); profile_mask is left 0.
void evt_util_add_fixed_data(evt_Basic* sig, const EventRecord* rec, em_Ack ack,
                             unsigned char subscriber, unsigned char realm);
// Writes one slot per descriptor from the next argument of `ap`. Slots that
// would end beyond the record's sig_size are skipped (their argument is
// still consumed).
void evt_util_add_variable_data(void* sig, const EventRecord* rec, std::va_list ap);
