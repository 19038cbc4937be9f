// Record files: the input as the file of one record type (the first byte chooses the type)
// in the configuration folder, then the load that start-up runs for it: file check, repair or
// setting aside, the key index and every record through the unit's handlers. Afterwards every
// object the file made is removed by its type's removal record, and the type's file is made
// anew, empty, as a load makes a missing file, with a fresh key index.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "hashtbl/hashcfg.h"

namespace {

std::string file_of(WORD mtype) {
    char name[64];
    cfg_folder_file_name(CFG_MAIN_FOLDER, mtype, name, sizeof name);
    return zeb_fuzz::unit_path(name);
}

void fresh_index(WORD mtype) {
    MESSAGE_TYPE &row = cfg_message_type[mtype];
    if (row.ht != NULL_HASH_HDL && row.ht != 0)
        hash_cfg_remove(row.ht);
    row.ht = hash_cfg_setup(row.cfg_file);
}

// The removal record of every key the type's index holds.
void remove_all(WORD mtype) {
    ZEBM_CREATE create = nullptr;
    ZEBM_REMOVE remove = nullptr;
    const char *name = cfg_message_type[mtype].name;
    if (!ZEBM_index(mtype, &create, &remove) || !remove || !create || !name || strlen(name) < 3)
        return;
    // Keys hold several NUL-ended parts: each is kept whole, at its buffer's size.
    std::vector<std::string> keys;
    HASHSCAN_WKSPC w = {};
    char key[CFG_MESSAGE_BUFFER];
    static char data[0x10000];
    for (HASH_HDL h = cfg_message_type[mtype].ht;
         hash_cfg_scan2(h, &w, key, sizeof key, data) && keys.size() < 0x10000; h = NULL_HASH_HDL)
        keys.emplace_back(key, sizeof key);
    WORD prefix = cfg_message_type[mtype].prefix_length;
    for (const std::string &k : keys) {
        char record[CFG_MESSAGE_BUFFER + 8] = {};
        memcpy(record, name + 2, prefix);
        remove(k.data(), record + prefix, CFG_MESSAGE_BUFFER - prefix);
        cfgbuf_message_execute(record, static_cast<WORD>(prefix + cfg_message_length(mtype)),
                               MSRC_INTERNAL, 128);
    }
}

} // namespace

int fuzz_records(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    zeb_fuzz::cursor in{data, size};
    WORD mtype = in.byte() % NUM_MSGTYPE;
    if (!cfg_has_key(mtype) || cfg_message_type[mtype].skip)
        return 0;
    std::string file = file_of(mtype);
    zeb_fuzz::write_file(file, in.data, in.size);
    zeb_fuzz::input_begin();
    fresh_index(mtype);
    cfg_setup_one_file(mtype, TRUE, CFG_MAIN_FOLDER, CFG_MAIN_FOLDER, nullptr, 0xFFFF);
    remove_all(mtype);
    cfg_file_ctrl_close(mtype);
    unlink(file.c_str());
    unlink((file + ".bad").c_str());
    for (int g = 1; g < 10; g++)
        unlink((file + ".bad" + std::to_string(g)).c_str());
    fresh_index(mtype);
    cfg_setup_one_file(mtype, TRUE, CFG_MAIN_FOLDER, CFG_MAIN_FOLDER, nullptr, 0xFFFF);
    zeb_fuzz::input_end();
    return 0;
}
