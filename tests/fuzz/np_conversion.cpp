// The web user file at start: the input as "NP.ID", then its check and conversion. The first
// byte chooses what the file is made to pass, so that the record copy behind the checks is
// reached: bits 0-1 the header's version (1, 2, 4 or as the input has it), bit 2 every slot's
// CRCs for that version's text slot, bit 3 the header's counts from the file's size. After the
// check either "NP.ID" is as it was, or it is a current file whose every slot is sound, or the
// input lies whole in "NP.ID.bad"; no temporary file is left.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cfg/cfgconvert.h"
#include "cfg/cfgfile.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "util/crc.h"

namespace {

constexpr int NP_SLOT = 12 + 96;

int text_slot_of(WORD version) {
    return version == 1 ? 75 : version == 2 ? 94 : version == 4 ? 96 : 0;
}

void seal(uint8_t mode, std::vector<uint8_t> &file) {
    if (file.size() < sizeof(CFG_FILE))
        return;
    CFG_FILE header;
    memcpy(&header, file.data(), sizeof header);
    static const WORD versions[] = {1, 2, 4};
    if ((mode & 3) != 3)
        header.version = versions[mode & 3];
    int text = text_slot_of(header.version);
    long slot = 12 + text;
    long slots = static_cast<long>(file.size() - sizeof header) / slot;
    if ((mode & 4) && text)
        for (long n = 0; n < slots; n++) {
            uint8_t *at = file.data() + sizeof header + n * slot;
            WORD text_crc = calculate_array_CRC(at + 12, text);
            memcpy(at + 8, &text_crc, 2);
            WORD crc = calculate_array_CRC(at, 10);
            memcpy(at + 10, &crc, 2);
        }
    if (mode & 8) {
        header.used = static_cast<int16_t>(slots);
        header.unused = 0;
    }
    header.crc = calculate_array_CRC(reinterpret_cast<const BYTE *>(&header), 14);
    memcpy(file.data(), &header, sizeof header);
}

bool read_file(const std::string &path, std::string *bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// A current web user file: the header's version and counts match its size, and every slot's
// CRCs are sound.
bool current_and_sound(const std::string &file) {
    if (file.size() < sizeof(CFG_FILE))
        return false;
    CFG_FILE header;
    memcpy(&header, file.data(), sizeof header);
    long slots = static_cast<long>(header.used) + header.unused;
    if (header.version != 4 || static_cast<long>(file.size()) != 16 + slots * NP_SLOT)
        return false;
    for (long n = 0; n < slots; n++) {
        const BYTE *at = reinterpret_cast<const BYTE *>(file.data()) + 16 + n * NP_SLOT;
        WORD text_crc, crc;
        memcpy(&text_crc, at + 8, 2);
        memcpy(&crc, at + 10, 2);
        if (text_crc != calculate_array_CRC(at + 12, 96) || crc != calculate_array_CRC(at, 10))
            return false;
    }
    return true;
}

} // namespace

int fuzz_np_conversion(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    zeb_fuzz::cursor in{data, size};
    uint8_t mode = in.byte();
    std::vector<uint8_t> bytes(in.data, in.data + in.size);
    seal(mode, bytes);
    const std::string file = zeb_fuzz::unit_path("NP.ID");
    const std::string bad = zeb_fuzz::unit_path("NP.ID.bad");
    const std::string temp = zeb_fuzz::unit_path("tmp_NP.ID");
    unlink(bad.c_str());
    zeb_fuzz::write_file(file, bytes.data(), bytes.size());
    const std::string input(bytes.begin(), bytes.end());
    zeb_fuzz::input_begin();
    np_file_check();
    zeb_fuzz::input_end();
    std::string after;
    struct stat st;
    if (stat(temp.c_str(), &st) == 0)
        abort();
    if (read_file(bad, &after)) {
        if (after != input || stat(file.c_str(), &st) == 0)
            abort();
    } else if (!read_file(file, &after) || (after != input && !current_and_sound(after))) {
        abort();
    }
    unlink(file.c_str());
    unlink(bad.c_str());
    return 0;
}
