// Record files of older versions: the input as the file of one record type (the first byte
// chooses it), then what start-up does with it: the format check of every type's file, then
// the set-up's conversion when the file's version is not the type's. The second byte chooses
// which checks the file is made to pass (record_seal.h), so that the slots behind them are
// reached. A conversion that reports success leaves a current, sound file. Afterwards the
// type's file, its kept copy and the temporaries are removed.
#include <unistd.h>

#include <string>
#include <vector>

#include "cfg/cfgconvert.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgmaint.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/record_seal.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"

namespace {

void remove_unit_file(const char *name) {
    if (name && name[0])
        unlink(zeb_fuzz::unit_path(name).c_str());
}

} // namespace

int fuzz_cfgconvert(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    zeb_fuzz::cursor in{data, size};
    WORD mtype = in.byte() % NUM_MSGTYPE;
    uint8_t seal = in.byte();
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    if (row.skip || !row.filename || !row.filename[0] || row.index_length[row.version] == 0)
        return 0;
    std::vector<uint8_t> bytes(in.data, in.data + in.size);
    zeb_fuzz::record_file_seal(mtype, seal & 7, bytes);
    cfg_file_ctrl_close(mtype);
    zeb_fuzz::write_file(zeb_fuzz::unit_path(row.filename), bytes.data(), bytes.size());
    zeb_fuzz::input_begin();
    cfg_file_format_check();
    WORD version = row.version;
    if (CFG_FHDL fd = cfg_file_open(0, row.filename, "rb")) {
        cfg_file_version(mtype, fd, &version);
        cfg_file_close(0, fd);
    }
    if (version != row.version && cfg_file_convert(mtype) == 1) {
        CFG_FHDL fd = cfg_file_open(0, row.filename, "rb+");
        if (!fd || cfg_file_check2(mtype, fd) != 0)
            abort();
        cfg_file_close(0, fd);
    }
    zeb_fuzz::input_end();
    cfg_file_ctrl_close(mtype);
    remove_unit_file(row.filename);
    remove_unit_file(row.tempname);
    cfg_delete_http_cfg_file(1);
    remove_unit_file(("tmp_" + std::string(row.filename)).c_str());
    cfg_file_ctrl[mtype].version = row.version;
    web_server_status = 1;
    return 0;
}
