// The unit state file "ZEBSTATE.BIN": the input as the file, read back as the configuration
// buffer task reads it at its start, the states it gives named as the debug lines name them,
// then saved as the task's idle seconds save it. When the first input byte is odd the rest gets
// its CRC, so that the tag and the states behind the check are reached. The statuses the
// record store reported are put back after each input.
#include <cstring>
#include <vector>

#include "cfg/zebstate.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "util/crc.h"

int fuzz_zebstate(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    static const std::string file = zeb_fuzz::unit_path(zebstate_file);
    zeb_fuzz::cursor in{data, size};
    bool with_crc = in.byte() & 1;
    std::vector<uint8_t> bytes(in.data, in.data + in.size);
    if (with_crc && bytes.size() >= sizeof(ZEBSTATE)) {
        ZEBSTATE record;
        memcpy(&record, bytes.data(), sizeof record);
        record.crc = 0;
        record.crc = calculate_array_CRC(reinterpret_cast<const BYTE *>(&record), sizeof record);
        memcpy(bytes.data(), &record, sizeof record);
    }
    zeb_fuzz::write_file(file, bytes.data(), bytes.size());
    WORD cfg_status = cfgsave_cfg_file_status, ipid_status = cfgsave_ipid_file_status;
    zeb_fuzz::input_begin();
    zebstate_retrieve();
    WORD cfgstate = 0, ipidstate = 0;
    zebstate_read(&cfgstate, &ipidstate);
    if (!zebstate_name(cfgstate) || !zebstate_name(ipidstate))
        abort();
    zebstate_update(0, cfg_status);
    zebstate_update(1, ipid_status);
    zebstate_save();
    zeb_fuzz::input_end();
    return 0;
}
