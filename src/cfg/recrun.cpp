// One record path for every door: the typing of a record's code, its run through the handler
// the code names, and its outcome, with the one warning of a refusal. Owns the door of each
// thread's records, the record each thread is running and the fold of repeated refusals.
#include "cfg/recrun.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgmaint.h"
#include "cfg/vocab.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "util/parse.h"
#include "util/snprintf.h"

struct cfg_door_view {
    static void refused(const cfg_door_scope *s, const char *reason) {
        MySnprintf(s->refusal_, sizeof s->refusal_, "%s", reason);
    }
    static const char *door(const cfg_door_scope *s) { return s->door_; }
    static const char *sender(const cfg_door_scope *s) { return s->sender_; }
    static const cfg_door_scope *outer(const cfg_door_scope *s) { return s->outer_; }
};

namespace {

thread_local const cfg_door_scope *current_door = nullptr;

// The record a thread is running, innermost first: a handler may run a record of its own.
struct record_run {
    WORD mtype;
    const char *body;
    WORD body_length;
    WORD source;
    CFG_OUTCOME outcome;
    BOOL decided;
    record_run *outer;
};
thread_local record_run *current_run = nullptr;

// A refusal written in the last minute, by type, key and reason: the same one again is
// counted, and the count goes with the next one written.
constexpr DWORD FOLD_MS = 60000;
constexpr int FOLDS = 64;
struct fold_entry {
    BOOL used;
    WORD mtype;
    char key[48];
    char reason[64];
    DWORD written;
    DWORD folded;
};
fold_entry folds[FOLDS];
std::mutex fold_lock;

// The count of repeats folded since the last time this refusal was written, or -1 when it is
// to be folded now.
long fold_admit(WORD mtype, const char *key, const char *reason) {
    std::lock_guard<std::mutex> hold(fold_lock);
    DWORD now = read_timer_tick();
    fold_entry *oldest = &folds[0];
    for (fold_entry &f : folds) {
        if (f.used && f.mtype == mtype && strncmp(f.key, key, sizeof f.key) == 0 &&
            strncmp(f.reason, reason, sizeof f.reason) == 0) {
            if (now - f.written < FOLD_MS) {
                f.folded++;
                return -1;
            }
            long repeats = static_cast<long>(f.folded);
            f.written = now;
            f.folded = 0;
            return repeats;
        }
        if (!f.used || (oldest->used && now - f.written > now - oldest->written))
            oldest = &f;
    }
    *oldest = {};
    oldest->used = TRUE;
    oldest->mtype = mtype;
    MySnprintf(oldest->key, sizeof oldest->key, "%.*s", int(sizeof oldest->key - 1), key);
    MySnprintf(oldest->reason, sizeof oldest->reason, "%.*s", int(sizeof oldest->reason - 1),
               reason);
    oldest->written = now;
    return 0;
}

// Outside bytes as a short text for a warning: printable characters kept, a NUL between
// fields as one blank, any other byte as '.'; at most size - 1 characters, blanks at the end
// dropped. Stops at the key end mark (4).
void printable_into(char *out, size_t size, const char *text, size_t length) {
    size_t n = 0;
    for (size_t i = 0; i < length && n + 1 < size; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 4)
            break;
        if (c == 0) {
            if (n > 0 && out[n - 1] != ' ')
                out[n++] = ' ';
            continue;
        }
        out[n++] = isprint(c) ? static_cast<char>(c) : '.';
    }
    while (n > 0 && out[n - 1] == ' ')
        n--;
    out[n] = 0;
}

// The record's key as its type's first key rule builds it, printable; the body's first bytes
// when the rule gives none (a record too short or malformed to have a key).
void key_text(WORD mtype, const char *body, WORD body_length, char *out, size_t size) {
    out[0] = 0;
    if (mtype < NUM_MSGTYPE && cfg_message_type[mtype].msg_name[0]) {
        char padded[CFG_MESSAGE_BUFFER] = {};
        memcpy(padded, body, std::min<WORD>(body_length, MAX_CFGBUF_LENGTH));
        char key[CFG_MESSAGE_BUFFER] = {};
        WORD n = cfg_message_type[mtype].msg_name[0](key, sizeof key, padded, MSRC_UNKNOWN);
        if (n > 0 && n < CFG_NAME_SIZE) {
            printable_into(out, size, key, n);
            if (out[0])
                return;
        }
    }
    printable_into(out, size, body, std::min<size_t>(body_length, 24));
}

const char *code_text(WORD mtype) {
    return mtype < NUM_MSGTYPE ? ZEBMStrings[mtype].text : "";
}

// Writes the one warning of a refusal.
void refusal_write(WORD mtype, const char *code, const char *key, const char *reason,
                   const char *file, int line) {
    // The door hears every refusal, a folded repeat too: its sender is told why.
    if (const cfg_door_scope *d = current_door)
        cfg_door_view::refused(d, reason);
    char fold_key[48];
    MySnprintf(fold_key, sizeof fold_key, "%.3s %.43s", code, key);
    // A refusal outside any record has no key to fold by: it is always written.
    long repeats = key[0] ? fold_admit(mtype, fold_key, reason) : 0;
    if (repeats < 0)
        return;
    char where[96] = "";
    if (const cfg_door_scope *d = current_door) {
        const char *sender = cfg_door_view::sender(d);
        MySnprintf(where, sizeof where, " (%.31s%s%.47s)", cfg_door_view::door(d),
                   sender[0] ? ", " : "", sender);
    }
    char more[40] = "";
    if (repeats > 0)
        MySnprintf(more, sizeof more, "; %ld more since", repeats);
    char head[72];
    MySnprintf(head, sizeof head, "%.3s%s%s%.47s%s: refused, ", code,
               code[0] ? " record" : "Record", key[0] ? " \"" : "", key, key[0] ? "\"" : "");
    // The screen cuts a line at its width: a long reason (a driver's words, a path) is cut so
    // that the door and the sender stay on it.
    constexpr int LINE_ROOM = 140, REASON_LEAST = 40;
    int room = LINE_ROOM - static_cast<int>(strlen(head) + strlen(where) + strlen(more));
    room = std::min(std::max(room, REASON_LEAST), 120);
    char text[320];
    MySnprintf(text, sizeof text, "%s%.*s%s%s", head, room, reason, where, more);
    // Past any capture: the refusal is the line that says what became of the held warnings.
    _report_error_uncaptured(ERR_WARNING, text, file, line);
}

constexpr int FLAG_SETUPZEB = 61; // "D - Debug SetupZEB", as the stores' own lines

BOOL refuse_run(record_run *run, const char *reason, const char *file, int line) {
    // A record is refused once: a later step that refuses it again (its set-up after its
    // address) says so only in the debug file.
    if (run->decided && run->outcome == CFG_OUTCOME::refused) {
        if (debug_flag[FLAG_SETUPZEB])
            dbg_printf("\n%s-%d record refused again: %.80s ", extract_filename(file), line,
                       reason);
        return FALSE;
    }
    char key[48];
    key_text(run->mtype, run->body, run->body_length, key, sizeof key);
    run->outcome = CFG_OUTCOME::refused;
    run->decided = TRUE;
    refusal_write(run->mtype, code_text(run->mtype), key, reason, file, line);
    return FALSE;
}

} // namespace

cfg_door_scope::cfg_door_scope(const char *door, const char *sender) {
    enter(door, sender);
}

cfg_door_scope::cfg_door_scope(const char *door, DWORD ipaddress) {
    char sender[INET_ADDRSTRLEN] = "";
    in_addr a = {htonl(ipaddress)};
    inet_ntop(AF_INET, &a, sender, sizeof sender);
    enter(door, sender);
}

void cfg_door_scope::enter(const char *door, const char *sender) {
    refusal_[0] = '\0';
    MySnprintf(door_, sizeof door_, "%.*s", int(sizeof door_ - 1), door ? door : "");
    printable_into(sender_, sizeof sender_, sender ? sender : "", strlen(sender ? sender : ""));
    outer_ = current_door;
    current_door = this;
}

cfg_door_scope::~cfg_door_scope() {
    current_door = outer_;
}

WORD cfg_record_type(const char *record, WORD length, WORD *code_length) {
    WORD mtype = NUM_MSGTYPE;
    if (cfgbuf_hooks.lookup)
        cfgbuf_hooks.lookup(record, length, &mtype);
    if (code_length)
        *code_length = mtype < NUM_MSGTYPE ? cfg_message_type[mtype].prefix_length : 0;
    return mtype;
}

CFG_OUTCOME cfg_record_run(const char *record, WORD length, WORD source, WORD priority,
                           WORD *consumed, BOOL apply_only) {
    // Handlers read fixed offsets: give them a zeroed copy as long as the longest record.
    char copy[CFG_MESSAGE_BUFFER + 1] = {};
    length = std::min<WORD>(length, CFG_MESSAGE_BUFFER);
    if (record)
        memcpy(copy, record, length);
    return cfg_record_run_buffer(copy, length, source, priority, consumed, apply_only);
}

CFG_OUTCOME cfg_record_run_buffer(char *copy, WORD length, WORD source, WORD priority,
                                  WORD *consumed, BOOL apply_only) {
    if (consumed)
        *consumed = 0;
    length = std::min<WORD>(length, CFG_MESSAGE_BUFFER);
    WORD mtype = NUM_MSGTYPE;
    CFG_CREATE_HANDLER fnc =
        cfgbuf_hooks.lookup ? cfgbuf_hooks.lookup(copy, length, &mtype) : nullptr;
    if (mtype >= NUM_MSGTYPE) {
        char first[8];
        printable_into(first, sizeof first, copy, std::min<WORD>(length, 4));
        refusal_write(NUM_MSGTYPE, "", first, "no record type has its code", __FILE__, __LINE__);
        return CFG_OUTCOME::refused;
    }
    message_type_count3[mtype]++;
    WORD prefix = cfg_message_type[mtype].prefix_length;
    WORD body_length = static_cast<WORD>(length > prefix ? length - prefix : 0);
    record_run run = {mtype, copy + prefix, body_length, source, CFG_OUTCOME::run,
                      FALSE, current_run};
    if (!fnc) {
        refuse_run(&run,
                   ZEBMStrings_disable[mtype] ? "the type is disabled"
                                              : "the unit runs no records of this type",
                   __FILE__, __LINE__);
        return CFG_OUTCOME::refused;
    }
    // What the type's file keeps is what may run: a body longer than its slot (zero bytes at
    // the end aside, as a slot read from a file is padded) would run now and be lost at the
    // next start.
    int slot = cfg_message_length(mtype);
    if (slot > 0 && body_length > slot &&
        std::any_of(copy + prefix + slot, copy + prefix + body_length, [](char c) { return c; })) {
        char reason[64];
        MySnprintf(reason, sizeof reason, "longer than the %d bytes its type keeps", slot);
        refuse_run(&run, reason, __FILE__, __LINE__);
        return CFG_OUTCOME::refused;
    }
    current_run = &run;
    DWORD warnings = report_error_count_thread();
    WORD whole = length;
    BOOL taken = fnc(copy + prefix, apply_only ? nullptr : &whole, body_length, source, priority);
    current_run = run.outer;
    if (!taken && !run.decided && report_error_count_thread() == warnings)
        refuse_run(&run, "no reason given", __FILE__, __LINE__);
    if (!taken && !run.decided)
        run.outcome = CFG_OUTCOME::refused;
    if (consumed)
        *consumed = static_cast<WORD>(prefix + std::min(whole, body_length));
    return run.outcome;
}

BOOL _cfg_record_refuse(const char *reason, const char *file, int line) {
    if (record_run *run = current_run)
        return refuse_run(run, reason ? reason : "", file, line);
    refusal_write(NUM_MSGTYPE, "", "", reason ? reason : "", file, line);
    return FALSE;
}

BOOL _cfg_record_refuse_text(const char *record, WORD length, const char *reason, const char *file,
                             int line) {
    WORD code_length = 0;
    WORD mtype = record ? cfg_record_type(record, length, &code_length) : NUM_MSGTYPE;
    if (mtype >= NUM_MSGTYPE) {
        char first[8] = "";
        if (record)
            printable_into(first, sizeof first, record, std::min<WORD>(length, 4));
        refusal_write(NUM_MSGTYPE, "", first, reason ? reason : "", file, line);
        return FALSE;
    }
    char key[48];
    key_text(mtype, record + code_length, static_cast<WORD>(length - code_length), key, sizeof key);
    refusal_write(mtype, code_text(mtype), key, reason ? reason : "", file, line);
    return FALSE;
}

void cfg_record_waits() {
    if (record_run *run = current_run) {
        run->outcome = CFG_OUTCOME::waits;
        run->decided = TRUE;
    }
}

BOOL cfg_record_kept() {
    if (record_run *run = current_run) {
        run->outcome = CFG_OUTCOME::kept;
        run->decided = TRUE;
    }
    return FALSE;
}

BOOL cfg_record_elsewhere() {
    if (record_run *run = current_run) {
        run->outcome = CFG_OUTCOME::elsewhere;
        run->decided = TRUE;
    }
    return FALSE;
}

BOOL cfg_record_refused() {
    record_run *run = current_run;
    return run && run->decided && run->outcome == CFG_OUTCOME::refused;
}
