// Standard colours: a colour token in an expression ("AC(xG)") turned into the colour code of
// the device's own protocol, so that one expression serves displays of different makes. Owns the
// record of which devices were told that their type takes no colour letters.
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "exec/report.h"
#include "statdev/dispatch.h"
#include "statdev/names.h"
#include "util/snprintf.h"

namespace {

// Codes of one protocol for the four letter classes (G/I, X, S/E, M/O).
using ColourRow = std::array<WORD, 4>;

constexpr ColourRow koq_row = {0x55, 0xFF, 0xFF, 0xAA};
constexpr ColourRow two_colour_alone = {0x101, 0x106, 0x106, 0x100};
constexpr ColourRow two_colour_section1 = {0x101, 0x102, 0x102, 0x100};
constexpr ColourRow two_colour_section2 = {0x105, 0x106, 0x106, 0x104};
constexpr ColourRow koq3590_row = {1, 3, 3, 2};
constexpr ColourRow networked_row = {5, 15, 10, 0};
constexpr ColourRow kaleido_row = {1, 0, 3, 2};
constexpr ColourRow avenue_row = {3, 2, 2, 0};
constexpr ColourRow zandar_row = {0x54, 0x77, 0x77, 0};
constexpr ColourRow multiviewer_row = {1, 2, 2, 0};
constexpr ColourRow tsl_row = {1, 4, 2, 0};
constexpr ColourRow avtk_row = {4, 5, 5, 0};
constexpr ColourRow centrio_row = {1, 3, 3, 2};
constexpr ColourRow tsl_family_row = {1, 3, 2, 0};

// The class of a token's second character (case counts); -1 for none.
int letter_class(const char *str) {
    if (!str || !str[0])
        return -1;
    switch (str[1]) {
    case 'G':
    case 'I':
        return 0;
    case 'X':
        return 1;
    case 'S':
    case 'E':
        return 2;
    case 'M':
    case 'O':
        return 3;
    default:
        return -1;
    }
}

// A device told that its type takes no colour letters, as it was then: it is told again only
// when it is made again (a new record) or its expression changes.
struct TOLD {
    DWORD generation;
    std::string expression;
};
std::mutex told_lock; // a leaf: nothing else is taken under it
std::unordered_map<DWORD, TOLD> *told = new std::unordered_map<DWORD, TOLD>;

// The expression is evaluated at every change of what it reads: one warning per device and
// expression, naming the device, and not one per evaluation.
void warn_no_letters(DWORD statdev_index) {
    TOLD now{};
    char name[STATDEV_NAME_SIZE] = "";
    {
        statdev_lockr sdv(statdev_index);
        if (!sdv)
            return;
        now.generation = sdv->generation;
        now.expression.assign(sdv->text[0], strnlen(sdv->text[0], STATDEV_TEXT_SIZE));
    }
    statdev_get_name(name, sizeof name, statdev_index);
    {
        std::lock_guard<std::mutex> hold(told_lock);
        auto [at, fresh] = told->try_emplace(statdev_index, now);
        if (!fresh && at->second.generation == now.generation &&
            at->second.expression == now.expression)
            return;
        at->second = std::move(now);
    }
    // These drivers read numeric colour codes only; the letter came from a record's text.
    char text[96];
    MySnprintf(text, sizeof text, "AC(): Unknown UMD type for a colour letter, status device %.40s",
               name);
    report_error(ERR_WARNING, text);
}

} // namespace

WORD set_stdcolour(DWORD statdev_index, const char *str) {
    if (!sdvalloc_device_in_use(statdev_index))
        return 0;
    DWORD type;
    WORD flags, section, section_count;
    {
        statdev_lockr sdv(statdev_index);
        if (!sdv)
            return 0;
        type = sdv->type;
        flags = sdv->flags;
        section = sdv->section;
        section_count = sdv->section_count;
    }
    const ColourRow *codes = nullptr;
    switch (type) {
    case SD_KOQ_3COLOUR:
    case SD_KOQ_1COLOUR:
    case SD_KOQ_9050:
    case SD_KOQ_XUN4:
    case SD_KOQ_XUN4HD:
        codes = &koq_row;
        break;
    case SD_KOQ_2COLOUR:
        // Two sections share one two-colour display: each drives its own half of the bits.
        if (section_count <= 1)
            codes = &two_colour_alone;
        else if (section == 1)
            codes = &two_colour_section1;
        else if (section == 2)
            codes = &two_colour_section2;
        else {
            report_error(ERR_SOFTWARE, "");
            return 0;
        }
        break;
    case SD_KOQ_3590:
        codes = (flags & SDF_EVERTZ) ? &networked_row : &koq3590_row;
        break;
    case SD_KOQ_3590NET:
    case SD_KOQ_3590FRM:
    case SD_KOQ_VIPNET:
        codes = &networked_row;
        break;
    case SD_KOQ_KALEIDO:
    case SD_KOQ_KLDK2NET:
    case SD_KOQ_KLDK2FRM:
    case SD_KOQ_KLDALTONET:
    case SD_KOQ_KLDALTOFRM:
    case SD_KOQ_KLDKMXNET:
    case SD_KOQ_KLDKMXFRM:
        codes = &kaleido_row;
        break;
    case SD_KOQ_AVENUE:
        codes = &avenue_row;
        break;
    case SD_KOQ_ZANDAR:
    case SD_KOQ_6603: // a record's "6": the Zandar window is made with this type
        codes = &zandar_row;
        break;
    case SD_KOQ_QRMVCOM:
    case SD_KOQ_QRMVNET:
    case SD_KOQ_QRMVFRM:
    case SD_KOQ_BARCONET:
    case SD_KOQ_BARCOSRC:
        codes = &multiviewer_row;
        break;
    case SD_KOQ_TSL:
        codes = &tsl_row;
        break;
    case SD_KOQ_AVTK:
        codes = &avtk_row;
        break;
    case SD_KOQ_CENTRIO:
        codes = &centrio_row;
        break;
    case SD_KOQ_TSLC:
    case SD_KOQ_TSLS:
    case SD_KOQ_TSLU:
    case SD_KOQ_TSLA:
    case SD_KOQ_TSL5C:
    case SD_KOQ_THMA:
        codes = &tsl_family_row;
        break;
    default:
        warn_no_letters(statdev_index);
        return 0;
    }
    int c = letter_class(str);
    return c < 0 ? 0 : (*codes)[c];
}
