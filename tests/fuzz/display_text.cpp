// Display text conversions: an evaluated text (names, labels and expression results, at most a
// status device's text long) read by the serial display drivers (Thomson and TDC: tally tokens
// and text; the maker's display units: the escape-protocol messages of each class, with and
// without the glyph download, and the second family's messages) and turned into the console's
// report text (Thomson, TSL 3.1 and the maker's units' lamp and two-colour forms: colour tokens
// mapped, layout tokens dropped, cut to the buffer), and the networked units' and multiviewers'
// messages built into a buffer of the report's size. The first input byte chooses the
// conversion, the second the report buffer's size; the rest is the text. Every input also goes
// through the Avitek and Avenue readings (display parameters, output values) and their console
// copies into a buffer of exactly the report's size, through the Kaleido UMD parser and
// console copy, and through the serial Kaleido and Zandar windows' commands and console copies.
#include <cstring>
#include <vector>

#include "cfg/sdtypes.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/sdvalloc.h"
#include "port/win32.h"
#include "statdev/record.h"
#include "statdev/statdev.h"
#include "writers/displays/avenue.h"
#include "writers/displays/avitek.h"
#include "writers/displays/koq_thma.h"
#include "writers/displays/koqtdca.h"
#include "writers/kaleido/kaleido.h"
#include "writers/kaleido/xml/kldxml.h"
#include "writers/multiviewers/vipnet.h"
#include "writers/multiviewers/zandar.h"
#include "writers/tsl/tslfmt.h"
#include "writers/units/koq9050msg.h"
#include "writers/units/koq_msge.h"
#include "writers/units/koq_net2.h"
#include "writers/units/koqtext.h"

namespace {

// One status device per display class of the maker's units, made once: its evaluated text is
// the input's.
SDVIDX display_unit(WORD type, WORD flags) {
    static SDVIDX made[8][2] = {};
    static const WORD types[8] = {SD_KOQ_3COLOUR, SD_KOQ_2COLOUR, SD_KOQ_1COLOUR, SD_KOQ_STATIC,
                                  SD_KOQ_3590,    SD_KOQ_XUN4,    SD_KOQ_CENTRIO, SD_KOQ_9050};
    int t = 0;
    while (t < 7 && types[t] != type)
        t++;
    SDVIDX &index = made[t][flags ? 1 : 0];
    if (index == 0) {
        char name[16];
        snprintf(name, sizeof name, "FZ%d%d", t, flags ? 1 : 0);
        SDVIDX port = sdvalloc_port_create(name, sdtype_models[type], 0, 4, TRUE);
        index = port == NULL_SDVIDX ? NULL_SDVIDX : sdvalloc_device_create(port);
        if (index != NULL_SDVIDX) {
            statdev_clear(index);
            statdev_lockw sd(index);
            sd->type = type;
            sd->model = sdtype_models[type];
            sd->id = 5;
            sd->section = 1;
            sd->flags = flags;
        }
    }
    return index;
}

} // namespace

int fuzz_display_text(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::start_unit();
    zeb_fuzz::cursor in{data, size};
    BYTE choice = in.byte();
    WORD room = static_cast<WORD>(1 + in.byte() % STATDEV_TEXT_SIZE);
    char text[STATDEV_TEXT_SIZE] = {};
    memcpy(text, in.data, std::min<size_t>(in.size, STATDEV_TEXT_SIZE - 1));
    // The report buffer exactly as large as said, so that a write past it is seen. The maker's
    // units' copies take the characters they may write, as the console report passes them, and
    // the terminator after them: their buffer is one byte larger.
    std::vector<char> report(room);
    std::vector<char> koq_report(room + 1u);
    SERSTW_UPDATE update = {};
    zeb_fuzz::input_begin();
    static const WORD unit_types[8] = {SD_KOQ_3COLOUR, SD_KOQ_2COLOUR, SD_KOQ_1COLOUR,
                                       SD_KOQ_STATIC,  SD_KOQ_3590,    SD_KOQ_XUN4,
                                       SD_KOQ_CENTRIO, SD_KOQ_9050};
    // The message builders' choices: the class and flags from the choice byte's high bits.
    WORD type = unit_types[(choice >> 4) & 7];
    WORD flags = (choice & 0x80 ? SDF_EVERTZ : 0) | (choice & 0x40 ? SDF_CONSOLE_SHOWSN : 0);
    static BYTE message[KOQ_TXBUF_SIZE];
    WORD intensity_sent = 0;
    switch (choice % 12) {
    case 4:
    case 6: {
        // The escape protocol's display message, with (6) and without the glyph download.
        WORD shown = type == SD_KOQ_9050 ? static_cast<WORD>(SD_KOQ_3COLOUR) : type;
        SDVIDX unit = display_unit(shown, flags);
        if (unit != NULL_SDVIDX) {
            {
                statdev_lockw sd(unit);
                memcpy(sd->text[1], text, sizeof text);
            }
            KOQ_BUILD_PORT port{0, static_cast<WORD>(choice & 3), &intensity_sent,
                                static_cast<BOOL>(choice & 8)};
            if (koq_message_build(&port, unit, choice % 12 == 6, message, KOQ_MESSAGE_MAX) >
                KOQ_MESSAGE_MAX)
                abort();
        }
        break;
    }
    case 8:
    case 10: {
        // The second family's display message and identity.
        SDVIDX unit = display_unit(SD_KOQ_9050, flags & SDF_CONSOLE_SHOWSN);
        if (unit != NULL_SDVIDX) {
            {
                statdev_lockw sd(unit);
                memcpy(sd->text[1], text, sizeof text);
            }
            DIRECT_TEXT_CTL direct = {};
            direct.device = DIRECT_TEXT_NO_DEVICE;
            CRITICAL_SECTION cs;
            InitializeCriticalSection(&cs, 0);
            KOQ9050_BUILD_PORT port{0, &intensity_sent, static_cast<BOOL>(choice & 8), &direct,
                                    &cs};
            if (koq9050_message_build(&port, unit, choice & 0x10, message, KOQ_MESSAGE_MAX) >
                KOQ_MESSAGE_MAX)
                abort();
            koq9050_id_build(&port, unit, message, sizeof message);
            DeleteCriticalSection(&cs);
        }
        break;
    }
    case 5:
        evertz_text_copy(0, koq_report.data(), text, room);
        break;
    case 7:
        koq8378_text_copy(0, koq_report.data(), text, room, FALSE, 1);
        break;
    case 9:
        koq8378_text_copy(0, koq_report.data(), text, room, TRUE,
                          static_cast<WORD>(1 + (choice >> 6)));
        break;
    case 11: {
        if (choice & 0x10)
            koq3590e_text_copy(0, koq_report.data(), text, room, NULL_SDVIDX);
        else
            vipnet_text_copy(0, koq_report.data(), text, room, NULL_SDVIDX);
        // The networked units' and the multiviewers' messages, into a buffer of the report's
        // size: what they write stays inside it.
        WORD id = static_cast<WORD>(choice & 0x20 ? 9000 : 1 + (choice >> 6) * 1365);
        if (koq3590e_message_build(id, choice & 3, choice & 0x40, text, choice & 0x80,
                                   report.data(), room) >= room ||
            vipnet_message_build(id, 0, choice & 0x40, choice & 0x80, text, report.data(), room) >=
                room)
            abort();
        report[0] = 0;
        break;
    }
    case 0:
        koq_thma_parse(text, &update);
        break;
    case 1:
        koq_thma_text_copy(0, report.data(), text, room);
        break;
    case 2:
        koqtdca_parse(text, &update);
        break;
    default:
        tsl_text_copy(0, report.data(), text, room);
        break;
    }
    if (choice % 2 && strnlen(report.data(), room) == room)
        abort(); // a report text always ends inside its buffer
    {
        KOQ_DISPLAY_CTRL_TAG disp;
        char content[AVTK_CONTENT_SIZE];
        avtk_display_parameter_read(11203, 0, text, &disp, content, sizeof content);
        if (strnlen(content, sizeof content) == sizeof content)
            abort();
        AVENUE_OUTPUT out;
        avenue_output_parse(nullptr, text, &out);
        if (strnlen(out.text, sizeof out.text) == sizeof out.text)
            abort();
        std::vector<char> exact(room);
        if (avtk_text_copy(0, exact.data(), text, room) >= room ||
            avenue_text_copy(0, exact.data(), text, room, NULL_SDVIDX) >= room)
            abort(); // the console copies end inside their buffer
    }
    {
        // The Kaleido readings: the UMD parser with its virtual-GPI pairs, and the console copy.
        KLDXML_PARSED parsed;
        kldxml_text_parse(text, &parsed);
        if (strnlen(parsed.text, sizeof parsed.text) == sizeof parsed.text ||
            strnlen(parsed.vgpi, sizeof parsed.vgpi) == sizeof parsed.vgpi)
            abort();
        kldxml_vgpi_pairs(
            parsed.vgpi,
            [](void *, LONG, BYTE state) {
                if (state > 3)
                    abort();
            },
            nullptr);
        std::vector<char> exact(room);
        WORD n = kldk2_text_copy(0, exact.data(), text, static_cast<WORD>(room - 1));
        if (n >= room || (n > 0 && strlen(exact.data()) != n))
            abort();
    }
    {
        // The serial multiviewers: a Kaleido window's commands and console copy, a Zandar
        // window's command and console line.
        KLDO_COMMANDS commands;
        if (kaleido_window_commands(text, static_cast<WORD>(choice & 31), room,
                                    static_cast<BOOL>(choice & 1), &commands)) {
            for (WORD i = 0; i < commands.count; i++)
                if (strnlen(commands.text[i], KLDO_TXBUF_SIZE) >= KLDO_TXBUF_SIZE)
                    abort();
        }
        char command[ZNDR_TXBUF_SIZE + 64];
        if (zandar_window_command(text, static_cast<WORD>(choice & 15), room, choice, 0xf8, command,
                                  sizeof command) >= sizeof command)
            abort();
        std::vector<char> exact(room);
        if (kaleido_text_copy(0, exact.data(), text, room) >= room ||
            zandar_text_copy(0, exact.data(), text, room, NULL_SDVIDX) >= room)
            abort();
    }
    zeb_fuzz::input_end();
    return 0;
}
