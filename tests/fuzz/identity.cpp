// The unit's identity file "ZEB.ID": the input as the file, read back as start-up reads the
// local identity, into a buffer of 4 to 19 bytes. The first byte chooses the buffer's size and
// which checks the file is made to pass (header, counts, the record's CRCs; see record_seal.h),
// so that the fields behind them are reached; the rest is the file.
#include <cstring>
#include <vector>

#include "cfg/identity.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/record_seal.h"
#include "fuzz/env/targets.h"

int fuzz_identity(const uint8_t *data, size_t size) {
    zeb_fuzz::start_cfg();
    static const std::string file = zeb_fuzz::unit_path(cfg_message_type[MSGTYPE_AI].filename);
    zeb_fuzz::cursor in{data, size};
    uint8_t choice = in.byte();
    std::vector<uint8_t> bytes(in.data, in.data + in.size);
    zeb_fuzz::record_file_seal(MSGTYPE_AI, choice & 7, bytes);
    zeb_fuzz::write_file(file, bytes.data(), bytes.size());
    WORD buffer_size = static_cast<WORD>(4 + (choice >> 4));
    char id[20];
    memset(id, 0x55, sizeof id);
    zeb_fuzz::input_begin();
    cfg_read_local_id(id, buffer_size);
    zeb_fuzz::input_end();
    // The identity ends inside the caller's buffer, and is never longer than the file's slot.
    size_t length = strnlen(id, buffer_size);
    if (length == buffer_size || length > 3)
        abort();
    for (size_t i = buffer_size; i < sizeof id; i++)
        if (id[i] != 0x55)
            abort();
    return 0;
}
