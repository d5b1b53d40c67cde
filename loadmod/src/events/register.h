// Finding the log manager and the event manager, and registering every
// loggable definition's format with the log manager. All of it runs in the
// VUDE process.
#pragma once

#include "loadmod/src/events/record.h"

// Subscribes to `name` through the name-service client; once the service's
// process exists, a 4-byte signal numbered `signo` comes to the caller from
// it. Five attempts 1 s apart, then an assertion stop.
void vude_subscribe(void* ezns, const char* name, unsigned long signo);
// Clear the peer's pid, then subscribe to "eventMgrService" (0x50B) or
// "sysLogger" (0x200).
void vude_subscribe_evtmgr(void* ezns);
void vude_subscribe_logmgr(void* ezns);

// Sends one registration 0x305 to `logmgr`; with pacing, waits for 0x306 or
// the log manager's end (0x201).
void vude_register_event(ose::PROCESS logmgr, const EventRecord* rec);
// Registers every record of every unit while a log manager is known; after a
// complete pass sets events_registered and releases the early events.
void vude_register_events();

// The record with identifier `id`, or null.
const EventRecord* evt_find_record(std::uint32_t id);
