// One record path for every door: the typing of a record's code, its run through its handler
// and its outcome. A record runs (its handler stores it), waits for its owner (stored), belongs
// to another unit (neither run nor refused here), or is refused when it comes with one warning
// that names it (code and key), says why and says where it came from. A handler that refuses
// says so through cfg_record_refuse; a record refused without a reason is reported as such, so
// no refusal is ever silent.
#pragma once

#include "port/wintypes.h"

// Where the records of the calling thread come in for as long as the scope lasts: the door's
// name ("console port 10014") and who sent them (an address, a user). Scopes nest; a thread
// outside any scope reports its refusals without a door.
class cfg_door_scope {
public:
    cfg_door_scope(const char *door, const char *sender);
    // The sender as a dotted IPv4 address (the host order the TCP layer keeps).
    cfg_door_scope(const char *door, DWORD ipaddress);
    ~cfg_door_scope();
    cfg_door_scope(const cfg_door_scope &) = delete;
    cfg_door_scope &operator=(const cfg_door_scope &) = delete;
    // The reason of the last refusal of a record that came through this door, as its warning
    // gives it (a repeat folded into a count included); empty when none was refused.
    const char *refusal() const { return refusal_; }

private:
    void enter(const char *door, const char *sender);
    char door_[32];
    char sender_[48];
    mutable char refusal_[128];
    const cfg_door_scope *outer_;
    friend struct cfg_door_view;
};

enum class CFG_OUTCOME : BYTE {
    run,       // the handler took it
    kept,      // the handler took it and passes it on itself: the door echoes nothing
    waits,     // taken, and waiting for the object it belongs to
    elsewhere, // another unit's record: passed on, not run here
    refused,   // refused when it came, with one warning
};

// The record type whose code the record text begins with, three letters first, then two; a
// code's letters must all be there (only "QT" and "QY" may stand alone). NUM_MSGTYPE when the
// text begins with no known code. *code_length (when given) gets the code's letters. Reports
// nothing.
WORD cfg_record_type(const char *record, WORD length, WORD *code_length);

// Runs one record (code and body, length bytes) in the caller's task through the handler its
// code names, with source and priority passed on to it. An unknown code, a type without a
// handler or a disabled one, a body longer than its type keeps and a handler's refusal are
// refused with one warning; so is a handler's FALSE that said nothing. *consumed (when given)
// gets the record bytes the handler took, code included. With apply_only the handler is given
// no length word: it applies the record and keeps nothing of it.
CFG_OUTCOME cfg_record_run(const char *record, WORD length, WORD source, WORD priority,
                           WORD *consumed = nullptr, BOOL apply_only = FALSE);
// As cfg_record_run on the caller's buffer of CFG_MESSAGE_BUFFER + 1 bytes, zero after the
// record, which the handler may change (a password it blanks before the record is echoed).
CFG_OUTCOME cfg_record_run_buffer(char *buffer, WORD length, WORD source, WORD priority,
                                  WORD *consumed = nullptr, BOOL apply_only = FALSE);

// Called by a handler of the record being run: the record is refused for reason (a short
// text), with one warning naming the record, the reason and the door. Repeats of one key's
// refusal for the same reason are counted for a minute, not written. Always FALSE, so that a
// handler can `return cfg_record_refuse(...)`. A record already refused is not refused again:
// the first reason stands.
#define cfg_record_refuse(reason) _cfg_record_refuse(reason, __FILE__, __LINE__)
BOOL _cfg_record_refuse(const char *reason, const char *file, int line);
// As cfg_record_refuse for a record that is not run (a door that refuses it before its
// handler, on rights or form): the record text, code first.
#define cfg_record_refuse_text(record, length, reason)                                             \
    _cfg_record_refuse_text(record, length, reason, __FILE__, __LINE__)
BOOL _cfg_record_refuse_text(const char *record, WORD length, const char *reason, const char *file,
                             int line);
// Called by a handler of the record being run: the record is taken but waits for its owner.
void cfg_record_waits();
// Called by a handler of the record being run: the record is taken, and the handler keeps and
// passes it on itself (a web account); the door is not to echo it. FALSE.
BOOL cfg_record_kept();
// Called by a handler of the record being run: the record is another unit's. FALSE.
BOOL cfg_record_elsewhere();
// Whether cfg_record_refuse was called for the record being run on this thread.
BOOL cfg_record_refused();
