// The unit network's gate: the classes of the link's own messages, the rule of class and
// origin, and the refusal warning.
#include "net/gate.h"

#include <cstring>

#include "cfg/cfgfile.h"
#include "cfg/recrun.h"
#include "core/settings.h"
#include "net/access.h"
#include "net/nodes.h"
#include "util/snprintf.h"

namespace {

// Keys of the refusal warnings on the access table: one per class from here on (the links'
// own warnings use the keys below).
constexpr WORD GATE_WARNING = 16;

struct message_row {
    const char *code;
    ZEBM_CLASS cls;
};

// The messages the receive process knows by their first letters, in the order it tries them;
// every other message is a configuration record.
constexpr message_row messages[] = {
    {"ZHELLO?", ZEBM_CLASS::live},    {"ZHELLO!", ZEBM_CLASS::live},
    {"ZXFERD", ZEBM_CLASS::live},     {"ZCONSOL1", ZEBM_CLASS::live},
    {"ZCONSOL2", ZEBM_CLASS::live},   {"ZCONSOL0", ZEBM_CLASS::live},
    {"ZRUNNING", ZEBM_CLASS::live},   {"ZSTARTING", ZEBM_CLASS::live},
    {"ZNULL", ZEBM_CLASS::live},      {"ZGONE", ZEBM_CLASS::live},
    {"ZCLNTCFG?", ZEBM_CLASS::live}, // reported as unexpected, nothing runs
    {"ZREBOOT", ZEBM_CLASS::command}, {"ZKILL", ZEBM_CLASS::command},
    {"ZERASE", ZEBM_CLASS::command},  {"DQ", ZEBM_CLASS::live},
    {"DC", ZEBM_CLASS::live},         {"SG", ZEBM_CLASS::live},
    {"ON", ZEBM_CLASS::live},         {"IN", ZEBM_CLASS::live},
    {"WE", ZEBM_CLASS::live},         {"FT", ZEBM_CLASS::command},
};

bool begins(const char *message, WORD length, const char *code) {
    size_t n = strlen(code);
    return length >= n && memcmp(message, code, n) == 0;
}

// The row of a message that is no record, null for a record.
const message_row *message_find(const char *message, WORD length) {
    for (const message_row &row : messages)
        if (begins(message, length, row.code))
            return &row;
    return nullptr;
}

// The vocabulary row of a record's code, three letters tried before two as receivers type
// records, read from the rows themselves so that the class never hangs on the code index
// having been built; NUM_MSGTYPE for none.
WORD record_row(const char *message, WORD length) {
    for (WORD n : {WORD(3), WORD(2)})
        for (WORD m = 0; m < NUM_MSGTYPE; m++)
            if (ZEBMStrings[m].length == n && length >= n &&
                memcmp(message, ZEBMStrings[m].text, n) == 0)
                return m;
    return NUM_MSGTYPE;
}

// Whether the receive process runs the message as a configuration record: no message of the
// link's own, and no data message the vocabulary also has a code for.
bool is_record(const char *message, WORD length) {
    if (message[0] == 'Z' || message_find(message, length))
        return false;
    WORD mtype = record_row(message, length);
    return mtype < NUM_MSGTYPE && mtype != MSGTYPE_DO && mtype != MSGTYPE_SR && mtype != MSGTYPE_VC;
}

// The message's name for a warning, from the tables only (never the peer's bytes).
const char *message_name(const char *message, WORD length) {
    if (const message_row *row = message_find(message, length))
        return row->code;
    WORD mtype = record_row(message, length);
    return mtype < NUM_MSGTYPE ? ZEBMStrings[mtype].text : "message";
}

// Why an origin does not get a class, for the warning.
const char *refusal_reason(ZEBM_CLASS cls, ZEBNET_ORIGIN origin) {
    if (cls == ZEBM_CLASS::own)
        return "never a peer's";
    if (origin == ZEBNET_ORIGIN::guest)
        return "not a configured unit";
    return "zebnet_remote_admin is off";
}

void dotted(char *text, size_t size, DWORD ip) {
    MySnprintf(text, size, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(ip >> 24),
               static_cast<unsigned long>((ip >> 16) & 255),
               static_cast<unsigned long>((ip >> 8) & 255), static_cast<unsigned long>(ip & 255));
}

} // namespace

ZEBM_CLASS zebnet_message_class(const char *message, WORD length) {
    if (!message || length == 0)
        return ZEBM_CLASS::live;
    if (const message_row *row = message_find(message, length))
        return row->cls;
    if (message[0] == 'Z')
        return ZEBM_CLASS::live; // a control message this unit does not know: nothing runs
    WORD mtype = record_row(message, length);
    if (mtype >= NUM_MSGTYPE)
        return ZEBM_CLASS::configuration;
    WORD code_length = ZEBMStrings[mtype].length;
    return ZEBM_record_class(mtype, message + code_length, static_cast<WORD>(length - code_length));
}

ZEBNET_ORIGIN zebnet_origin(WORD node) {
    if (node >= MAX_ZEB_NODE || !zebnet_node[node].configured)
        return ZEBNET_ORIGIN::guest;
    return zebnet_remote_admin ? ZEBNET_ORIGIN::unit_admin : ZEBNET_ORIGIN::unit;
}

ZEBNET_VERDICT zebnet_gate_verdict(ZEBM_CLASS cls, ZEBNET_ORIGIN origin) {
    switch (cls) {
    case ZEBM_CLASS::live:
    case ZEBM_CLASS::configuration:
        // Units that share records without naming one another are what an open network is for.
        return ZEBNET_VERDICT::take;
    case ZEBM_CLASS::identity:
    case ZEBM_CLASS::rights:
        return origin == ZEBNET_ORIGIN::unit_admin ? ZEBNET_VERDICT::take : ZEBNET_VERDICT::refuse;
    case ZEBM_CLASS::command:
        return origin == ZEBNET_ORIGIN::unit_admin ? ZEBNET_VERDICT::take
               : origin == ZEBNET_ORIGIN::unit     ? ZEBNET_VERDICT::own_link
                                                   : ZEBNET_VERDICT::refuse;
    case ZEBM_CLASS::own:
        break;
    }
    return ZEBNET_VERDICT::refuse;
}

void zebnet_gate_warning(WORD node, WORD key, const char *what, const char *why) {
    DWORD ip = node < MAX_ZEB_NODE ? zebnet_node[node].cur_ip_address : 0;
    char sender[16], text[200];
    dotted(sender, sizeof sender, ip);
    MySnprintf(text, sizeof text, "Unit network: %s from %s refused: %s", what, sender, why);
    access_warning(key, ip, text);
}

ZEBNET_VERDICT zebnet_gate(WORD node, const char *message, WORD length) {
    ZEBM_CLASS cls = zebnet_message_class(message, length);
    ZEBNET_ORIGIN origin = zebnet_origin(node);
    ZEBNET_VERDICT verdict = zebnet_gate_verdict(cls, origin);
    const char *name = message_name(message, length);
    // A configured unit's word ends its own link, or another unit's that is not running; it
    // never restarts this unit or writes its files.
    if (verdict == ZEBNET_VERDICT::own_link && strcmp(name, "ZKILL") != 0 &&
        strcmp(name, "ZERASE") != 0)
        verdict = ZEBNET_VERDICT::refuse;
    if (verdict != ZEBNET_VERDICT::refuse)
        return verdict;
    char why[96];
    MySnprintf(why, sizeof why, "%s (%s)", refusal_reason(cls, origin), ZEBM_class_name(cls));
    WORD key = static_cast<WORD>(GATE_WARNING + static_cast<int>(cls));
    if (!is_record(message, length)) {
        zebnet_gate_warning(node, key, name, why);
        return verdict;
    }
    // A record is named as the record path names a refused one, with its key and the door:
    // during the partner's transfer once for each type, otherwise once a minute for the class.
    ZEBNET_NODE &n = zebnet_node[node];
    DWORD ip = n.cur_ip_address, repeats = 0;
    WORD mtype = record_row(message, length);
    if (zebnet_partner(node) && !__atomic_load_n(&n.cfg_transfer_done, __ATOMIC_RELAXED)) {
        uint64_t bit = uint64_t(1) << mtype;
        if (__atomic_fetch_or(&n.transfer_refusals, bit, __ATOMIC_RELAXED) & bit)
            return verdict;
    } else if (!access_warning_due(key, ip, &repeats)) {
        return verdict;
    }
    if (repeats) {
        size_t used = strlen(why);
        MySnprintf(why + used, sizeof why - used, ", %lu more in the last minute",
                   static_cast<unsigned long>(repeats));
    }
    cfg_door_scope door("unit network", ip);
    cfg_record_refuse_text(message, length, why);
    return verdict;
}
