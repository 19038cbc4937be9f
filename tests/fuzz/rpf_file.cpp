// Record permission files: the input as a permission file, its header read and the whole file
// read and expanded into a bitmap of 0 to 252 bytes, then the same bytes expanded directly as a
// control and a literal stream. The first byte chooses the capacity and which CRCs are made
// right (bit 0 the header's, bit 1 the streams'), so that the expansion behind them is reached.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "util/crc.h"
#include "web/api/wapi_rpf.h"

int fuzz_rpf_file(const uint8_t *data, size_t size) {
    zeb_fuzz::start_cfg();
    static const std::string file = zeb_fuzz::root_path("home/ZEBCFG/fuzz.BIN");
    zeb_fuzz::cursor in{data, size};
    uint8_t choice = in.byte();
    std::vector<uint8_t> bytes(in.data, in.data + in.size);
    if (bytes.size() >= WAPI_RPF_HEADER_SIZE) {
        auto put = [&bytes](size_t at, WORD v) {
            bytes[at] = static_cast<uint8_t>(v & 0xFF);
            bytes[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        if (choice & 1) {
            memcpy(bytes.data(), "QRRECPM", 8);
            put(8, 1);
            put(18, calculate_array_CRC(bytes.data(), 18));
        }
        if (choice & 2) {
            size_t control = bytes[10] | bytes[11] << 8, literal = bytes[12] | bytes[13] << 8;
            size_t have = bytes.size() - WAPI_RPF_HEADER_SIZE;
            control = control < have ? control : have;
            literal = literal < have - control ? literal : have - control;
            const uint8_t *streams = bytes.data() + WAPI_RPF_HEADER_SIZE;
            WORD crc = calculate_array_CRC(streams, static_cast<int32_t>(control));
            put(20, calculate_array_CRC2(streams + control, static_cast<int32_t>(literal), crc));
        }
    }
    zeb_fuzz::write_file(file, bytes.data(), bytes.size());
    DWORD capacity = static_cast<DWORD>((choice >> 2) * 4);
    constexpr DWORD GUARD = 64;
    std::vector<uint8_t> bitmap(capacity + GUARD, 0x5A);
    zeb_fuzz::input_begin();
    WORD start = 0, count = 0;
    wapi_record_permission_file_header_read(file.c_str(), &start, &count);
    DWORD n =
        wapi_record_permission_file_read(file.c_str(), &start, &count, bitmap.data(), capacity);
    // Streams split in the middle, expanded straight.
    size_t half = bytes.size() / 2;
    DWORD m = wapi_rpf_expand(bitmap.data(), capacity, bytes.data(), static_cast<DWORD>(half),
                              bytes.data() + half, static_cast<DWORD>(bytes.size() - half));
    zeb_fuzz::input_end();
    // Nothing is written past the capacity; the work blocks all came back.
    if (n > capacity || m > capacity || wapi_rpf_wksp_available() != WAPI_RPF_BLOCKS)
        abort();
    for (DWORD i = capacity; i < bitmap.size(); i++)
        if (bitmap[i] != 0x5A)
            abort();
    return 0;
}
