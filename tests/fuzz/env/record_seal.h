// Makes a fuzz input's record file pass the checks it chooses, so that the readers behind them
// are reached: the header's name and CRC, its counts from the file's size, each slot's CRCs.
// The layout is the record store's: a 16-byte header, then slots of a record header (12 or 20
// bytes by version) and a text slot of the type's length at that version.
#pragma once

#include <cstring>
#include <vector>

#include "cfg/cfgfile.h"
#include "util/crc.h"

namespace zeb_fuzz {

enum : uint8_t { SEAL_HEADER = 1, SEAL_COUNTS = 2, SEAL_SLOTS = 4 };

inline void record_file_seal(WORD mtype, uint8_t what, std::vector<uint8_t> &file) {
    if (file.size() < sizeof(CFG_FILE))
        return;
    CFG_FILE header;
    memcpy(&header, file.data(), sizeof header);
    WORD version = header.version;
    long head = version < NUM_FILE_VERSION && cfgsave_record_header_size_lookup[version]
                    ? cfgsave_record_header_size_lookup[version]
                    : 12;
    long text = version < NUM_CFG_VERSION ? cfg_message_type[mtype].message_length[version] : 0;
    long slot = head + (text > 0 ? text : 0);
    long slots = static_cast<long>(file.size() - sizeof header) / slot;
    if (what & SEAL_SLOTS) {
        for (long n = 0; n < slots; n++) {
            uint8_t *at = file.data() + sizeof header + n * slot;
            // The record header's last two fields: the text CRC, then its own CRC.
            WORD text_crc = calculate_array_CRC(at + head, static_cast<int32_t>(slot - head));
            memcpy(at + head - 4, &text_crc, 2);
            WORD crc = calculate_array_CRC(at, static_cast<int32_t>(head - 2));
            memcpy(at + head - 2, &crc, 2);
        }
    }
    if (what & SEAL_COUNTS) {
        header.used = static_cast<int16_t>(slots);
        header.unused = 0;
    }
    if (what & SEAL_HEADER) {
        CFG_FILE want;
        cfg_file_header_build(mtype, 0, 0, &want);
        memcpy(header.name, want.name, sizeof header.name);
    }
    if (what & (SEAL_HEADER | SEAL_COUNTS))
        header.crc = cfg_file_header_crc(&header);
    memcpy(file.data(), &header, sizeof header);
}

} // namespace zeb_fuzz
