// Record bodies: one record of any code of the vocabulary through cfgbuf_message_execute, as the
// console and the external port hand them over, with the unit's own handlers. The first input
// byte chooses the code, the second the source; the rest is the body. Afterwards the type's
// removal record for the body's key runs, so that the object the record made is gone again.
#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"

namespace {

constexpr WORD sources[] = {MSRC_CONSOLE, MSRC_EXTERNAL, MSRC_FILE, MSRC_HTTP};

// The code letters of a type ("DR" of "QRDR").
const char *code_of_type(WORD mtype) {
    const char *name = cfg_message_type[mtype].name;
    return name && strlen(name) > 2 ? name + 2 : nullptr;
}

void execute(WORD mtype, const char *body, WORD length, WORD source) {
    const char *code = code_of_type(mtype);
    WORD prefix = cfg_message_type[mtype].prefix_length;
    char record[CFG_MESSAGE_BUFFER + 8] = {};
    memcpy(record, code, prefix);
    WORD n = std::min<WORD>(length, sizeof record - prefix);
    if (n)
        memcpy(record + prefix, body, n);
    cfgbuf_message_execute(record, static_cast<WORD>(prefix + n), source, 128);
}

} // namespace

int fuzz_record_body(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    zeb_fuzz::cursor in{data, size};
    WORD mtype = in.byte() % NUM_MSGTYPE;
    WORD source = sources[in.byte() % std::size(sources)];
    const char *code = code_of_type(mtype);
    if (!code || cfg_message_type[mtype].prefix_length != strlen(code))
        return 0;
    const char *body = reinterpret_cast<const char *>(in.data);
    WORD length = static_cast<WORD>(std::min<size_t>(in.size, CFG_MESSAGE_BUFFER));
    zeb_fuzz::input_begin();
    execute(mtype, body, length, source);
    // The removal record of the body's key, when the type has a key and a removal.
    char key[CFG_MESSAGE_BUFFER];
    ZEBM_CREATE create = nullptr;
    ZEBM_REMOVE remove = nullptr;
    if (ZEBM_index(mtype, &create, &remove) && remove &&
        cfg_key_build(mtype, 0, body, length, key, source) != 0) {
        char removal[CFG_MESSAGE_BUFFER] = {};
        remove(key, removal, sizeof removal);
        execute(mtype, removal, static_cast<WORD>(cfg_message_length(mtype)), MSRC_INTERNAL);
    }
    zeb_fuzz::input_end();
    return 0;
}
