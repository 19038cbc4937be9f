// The device-type tables: fixed script text, written once here and appended whole. Indexes are
// two hexadecimal digits with capital letters; the codes a table leaves out stay unset in the
// browser (the port definition's class 0xFF among them).
#include "web/pages/device_types.h"

namespace {

// The RS-232 row has no semicolon: the browser ends that statement at the line break, and the
// browser application has always been given the line that way.
constexpr char DEVICE_TYPES_TEXT[] =
    "    var dvObj = {};\n"
    "    dvObj[\"dvclass\"] = [];\n"
    "    dvObj.dvclass[0x01] = \"Production Switcher\";\n"
    "    dvObj.dvclass[0x02] = \"Router\";\n"
    "    dvObj.dvclass[0x03] = \"Virtual router\";\n"
    "    dvObj.dvclass[0x04] = \"UMD\";\n"
    "    dvObj.dvclass[0x05] = \"Time code reader\";\n"
    "    dvObj.dvclass[0x08] = \"GPI controller\";\n"
    "    dvObj.dvclass[0x09] = \"Virtual GPI device\";\n"
    "    dvObj.dvclass[0x0A] = \"Control panel\";\n"
    "    dvObj.dvclass[0x0D] = \"Remote ZEB, network mode 1 (local)\";\n"
    "    dvObj.dvclass[0x0E] = \"Remote ZEB, network mode 2 (global)\";\n"
    "    dvObj.dvclass[0x0F] = \"Remote ZEB, network mode 1 & 2\";\n"
    "    dvObj[\"dvcomm\"] = [];\n"
    "    dvObj.dvcomm[0x00] = \"Virtual device\";\n"
    "    dvObj.dvcomm[0x01] = \"Serial RS-232\"\n"
    "    dvObj.dvcomm[0x02] = \"Serial RS-422\";\n"
    "    dvObj.dvcomm[0x03] = \"Serial RS-485\";\n"
    "    dvObj.dvcomm[0x04] = \"Timer code reader\";\n"
    "    dvObj.dvcomm[0x08] = \"TCP/IP (Client)\";\n"
    "    dvObj.dvcomm[0x09] = \"TCP/IP (Server)\";\n"
    "    dvObj.dvcomm[0x0A] = \"UDP/IP\";\n"
    "    dvObj[\"dvseridx\"] = [];\n"
    "    dvObj.dvseridx[0x00] = \"COM2\";\n"
    "    dvObj.dvseridx[0x01] = \"COM1\";\n"
    "    dvObj.dvseridx[0x02] = \"COM3\";\n"
    "    dvObj.dvseridx[0x03] = \"COM4\";\n"
    "    dvObj.dvseridx[0x04] = \"COM5\";\n"
    "    dvObj.dvseridx[0x05] = \"COM6\";\n"
    "    dvObj.dvseridx[0x06] = \"COM7\";\n"
    "    dvObj.dvseridx[0x07] = \"COM8\";\n"
    "    dvObj.dvseridx[0x08] = \"COM9\";\n"
    "    dvObj.dvseridx[0x09] = \"COM10\";\n"
    "    dvObj.dvseridx[0x0A] = \"COM11\";\n"
    "    dvObj.dvseridx[0x0B] = \"COM12\";\n"
    "    dvObj.dvseridx[0x0C] = \"COM13\";\n"
    "    dvObj.dvseridx[0x0D] = \"Time Code reader\";\n"
    "    dvObj[\"dvtlymdevtype\"] = [];\n"
    "    dvObj.dvtlymdevtype[0x00] = \"Virtual Output Control\";\n"
    "    dvObj.dvtlymdevtype[0x01] = \"Real Output Control\";\n"
    "    dvObj.dvtlymdevtype[0x02] = \"UMD\";\n"
    "    dvObj.dvtlymdevtype[0x03] = \"GPI Output\";\n"
    "    dvObj.dvtlymdevtype[0x04] = \"Interconnect Control\";\n"
    "    dvObj.dvtlymdevtype[0x05] = \"Variable\";\n";

} // namespace

std::string_view device_types_text() {
    return {DEVICE_TYPES_TEXT, sizeof DEVICE_TYPES_TEXT - 1};
}

void device_types(REQ_OUTPUTS *pOutp) {
    html_rawdata(pOutp, DEVICE_TYPES_TEXT, sizeof DEVICE_TYPES_TEXT - 1);
}
