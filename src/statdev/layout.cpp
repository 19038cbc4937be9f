// Multiviewer layouts and Avenue addressing: a Kaleido (serial) or Zandar device's name gives
// its layout and display number, an Avenue device's name its frame address, slot and channel.
// Owns the layout hooks and, until the Kaleido and Zandar drivers register theirs, least layout
// tables that keep each port's layout names, its default layout and 64 slots.
#include "statdev/layout.h"

#include <cctype>
#include <cstring>
#include <mutex>

#include "exec/report.h"
#include "statdev/names.h"
#include "util/hooktable.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {

constexpr WORD NO_LAYOUT = 64;
constexpr WORD NO_ELEMENT = 0xFFFF;

// ---- Least layout tables ----

enum Family { KALEIDO = 0, ZANDAR = 1 };
constexpr WORD STANDIN_ELEMENTS = 4096; // one per device a port can hold

struct StandinLayout {
    bool used;
    char name[LAYOUT_NAME_SIZE];
    WORD count;
};
struct StandinElement {
    bool used;
    WORD layout;
    SDVIDX device;
};
struct StandinPort {
    StandinLayout layouts[NO_LAYOUT];
    bool has_default;
    WORD default_layout;
    StandinElement elements[STANDIN_ELEMENTS];
};

StandinPort standin_ports[2][STATDEV_LAYOUT_PORTS];
// The tables are a leaf: nothing is called while this is held.
std::mutex standin_mutex;

const char *too_many(int family) {
    return family == KALEIDO ? "Too many Kaleido layouts" : "Too many Zandar layouts";
}

WORD free_slot(StandinPort &p) {
    for (WORD i = 0; i < NO_LAYOUT; i++)
        if (!p.layouts[i].used)
            return i;
    return NO_LAYOUT;
}

WORD append(StandinPort &p, WORD layout, SDVIDX device) {
    for (WORD e = 0; e < STANDIN_ELEMENTS; e++) {
        if (!p.elements[e].used) {
            p.elements[e] = {true, layout, device};
            p.layouts[layout].count++;
            return e;
        }
    }
    return NO_ELEMENT;
}

// Removes an element of the layout; FALSE when it is not one of that layout's.
bool remove(StandinPort &p, WORD layout, WORD element) {
    if (element >= STANDIN_ELEMENTS || !p.elements[element].used ||
        p.elements[element].layout != layout)
        return false;
    p.elements[element].used = false;
    p.layouts[layout].count--;
    return true;
}

void release(StandinPort &p, WORD layout) {
    for (StandinElement &e : p.elements)
        if (e.used && e.layout == layout)
            e.used = false;
    p.layouts[layout] = StandinLayout{};
    if (p.has_default && p.default_layout == layout)
        p.has_default = false;
}

template <int F> BOOL standin_name_insert(WORD port, const char *name, WORD *layout_index) {
    *layout_index = NO_LAYOUT;
    if (port >= STATDEV_LAYOUT_PORTS || !name || !name[0])
        return FALSE;
    if (_strnlen(name, LAYOUT_NAME_SIZE) >= LAYOUT_NAME_SIZE) {
        report_error(ERR_WARNING, name);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(standin_mutex);
    StandinPort &p = standin_ports[F][port];
    for (WORD i = 0; i < NO_LAYOUT; i++) {
        if (p.layouts[i].used && !(p.has_default && p.default_layout == i) &&
            strcmp_d(p.layouts[i].name, name, 0, LAYOUT_NAME_SIZE, LAYOUT_NAME_SIZE) == 0) {
            *layout_index = i;
            return TRUE;
        }
    }
    WORD slot = free_slot(p);
    if (slot == NO_LAYOUT) {
        report_error(ERR_WARNING, too_many(F));
        return FALSE;
    }
    p.layouts[slot].used = true;
    strncopy2(p.layouts[slot].name, name, LAYOUT_NAME_SIZE - 1);
    p.layouts[slot].count = 0;
    *layout_index = slot;
    return TRUE;
}

template <int F> WORD standin_queue(WORD port, WORD layout_index, SDVIDX statdev_index) {
    if (port >= STATDEV_LAYOUT_PORTS || layout_index >= NO_LAYOUT)
        return NO_ELEMENT;
    std::lock_guard<std::mutex> hold(standin_mutex);
    StandinPort &p = standin_ports[F][port];
    if (!p.layouts[layout_index].used)
        return NO_ELEMENT;
    return append(p, layout_index, statdev_index);
}

template <int F>
BOOL standin_default_insert(WORD port, SDVIDX statdev_index, WORD *layout_index, WORD *qindex) {
    *layout_index = NO_LAYOUT;
    *qindex = NO_ELEMENT;
    if (port >= STATDEV_LAYOUT_PORTS)
        return FALSE;
    std::lock_guard<std::mutex> hold(standin_mutex);
    StandinPort &p = standin_ports[F][port];
    if (!p.has_default) {
        WORD slot = free_slot(p);
        if (slot == NO_LAYOUT) {
            report_error(ERR_WARNING, too_many(F));
            return FALSE;
        }
        p.layouts[slot] = StandinLayout{true, "", 0};
        p.has_default = true;
        p.default_layout = slot;
    }
    WORD element = append(p, p.default_layout, statdev_index);
    if (element == NO_ELEMENT)
        return FALSE;
    *layout_index = p.default_layout;
    *qindex = element;
    return TRUE;
}

template <int F> WORD standin_unqueue(WORD port, WORD layout_index, WORD qindex) {
    if (port >= STATDEV_LAYOUT_PORTS || layout_index >= NO_LAYOUT)
        return NO_ELEMENT;
    std::lock_guard<std::mutex> hold(standin_mutex);
    StandinPort &p = standin_ports[F][port];
    remove(p, layout_index, qindex);
    for (WORD e = STANDIN_ELEMENTS; e-- > 0;)
        if (p.elements[e].used && p.elements[e].layout == layout_index)
            return e;
    return NO_ELEMENT;
}

template <int F> void standin_name_delete(WORD port, WORD layout_index) {
    if (port >= STATDEV_LAYOUT_PORTS || layout_index >= NO_LAYOUT)
        return;
    std::lock_guard<std::mutex> hold(standin_mutex);
    release(standin_ports[F][port], layout_index);
}

template <int F> void standin_default_delete(WORD port, WORD qindex) {
    if (port >= STATDEV_LAYOUT_PORTS)
        return;
    std::lock_guard<std::mutex> hold(standin_mutex);
    StandinPort &p = standin_ports[F][port];
    if (!p.has_default) {
        report_error(ERR_WARNING, "no default layout");
        return;
    }
    WORD layout = p.default_layout;
    if (remove(p, layout, qindex) && p.layouts[layout].count == 0)
        release(p, layout);
}

void standin_ctrl_lock(WORD) {}

template <int F> constexpr STATDEV_LAYOUT_SERVICES standin_services() {
    return {standin_name_insert<F>, standin_queue<F>,       standin_default_insert<F>,
            standin_unqueue<F>,     standin_name_delete<F>, standin_default_delete<F>,
            standin_ctrl_lock,      standin_ctrl_lock};
}

constexpr STATDEV_LAYOUT_HOOKS default_hooks = {standin_services<KALEIDO>(),
                                                standin_services<ZANDAR>()};

// ---- Names ----

// A device's name, read through the entry its record holds (the caller holds its lock).
bool device_name(char *name, WORD size, const STATUS_DEVICE *sdv) {
    name[0] = 0;
    if (sdv->name_loc == NULL_NAME_LOC)
        return false;
    hash_sname_get_name(ht_sname, name, size - 1, sdv->name_loc);
    return name[0] != 0;
}

bool digit(char c) {
    return isdigit(static_cast<unsigned char>(c)) != 0;
}

// The decimal number at text (saturating well above any valid value).
DWORD number_at(const char *text, const char **end = nullptr) {
    DWORD v = 0;
    while (digit(*text)) {
        if (v < 0x100000)
            v = v * 10 + static_cast<DWORD>(*text - '0');
        text++;
    }
    if (end)
        *end = text;
    return v;
}

enum class Form { none, named, alone };
struct LayoutName {
    Form form = Form::none;
    char layout[STATDEV_NAME_SIZE] = "";
    WORD id = 0;
};

bool kaleido_letter(char c) {
    return c == 'W' || c == 'w' || c == 'I' || c == 'i';
}

// Windows W1 to W16 are displays 0 to 15, inputs I1 to I16 displays 16 to 31.
WORD kaleido_id(const char *display) {
    if (!kaleido_letter(display[0]) || !digit(display[1]))
        return KLDO_INVALID_ID;
    DWORD n = number_at(display + 1);
    if (n < 1 || n > 16)
        return KLDO_INVALID_ID;
    bool window = display[0] == 'W' || display[0] == 'w';
    return static_cast<WORD>(window ? n - 1 : n + 15);
}

WORD zandar_id(const char *display) {
    if (!digit(display[0]))
        return ZNDR_INVALID_ID;
    DWORD n = number_at(display);
    return n < 1 || n > 16 ? ZNDR_INVALID_ID : static_cast<WORD>(n - 1);
}

// "layout::display" or a display alone; the display must stand directly after "::" to give a
// display number, but any display with digits later in the name makes the name a layout name.
LayoutName parse_layout_name(int family, const char *name) {
    LayoutName out;
    const char *sep = strstr(name, "::");
    if (sep) {
        const char *rest = sep + 2;
        bool display = false;
        if (family == KALEIDO) {
            for (const char *c = rest; *c; c++) {
                if (kaleido_letter(*c)) {
                    display = digit(c[1]);
                    break;
                }
            }
        } else {
            for (const char *c = rest; *c && !display; c++)
                display = digit(*c);
        }
        WORD length = static_cast<WORD>(sep - name);
        if (!display || length == 0)
            return out;
        strncopy2(out.layout, name, length < sizeof out.layout ? length : sizeof out.layout - 1);
        out.form = Form::named;
        out.id = family == KALEIDO ? kaleido_id(rest) : zandar_id(rest);
        return out;
    }
    bool alone = family == KALEIDO ? kaleido_letter(name[0]) && digit(name[1]) : digit(name[0]);
    if (alone) {
        out.form = Form::alone;
        out.id = family == KALEIDO ? kaleido_id(name) : zandar_id(name);
    }
    return out;
}

const STATDEV_LAYOUT_SERVICES &services(int family) {
    return family == KALEIDO ? statdev_layout_hooks.kaleido : statdev_layout_hooks.zandar;
}

// Takes the device off its layout or the default display list (its write lock held).
void layout_leave(const STATDEV_LAYOUT_SERVICES &svc, WORD port, STATUS_DEVICE *sdv) {
    if (sdv->flags & SDF_DEFAULT_LAYOUT) {
        // The flag stays: the device was on the default list, which its name still says.
        if (sdv->layout_qindex != NO_ELEMENT)
            svc.default_display_delete(port, sdv->layout_qindex);
    } else if (sdv->layout_qindex != NO_ELEMENT && sdv->layout_index < NO_LAYOUT) {
        if (svc.layout_unqueue(port, sdv->layout_index, sdv->layout_qindex) == NO_ELEMENT)
            svc.layout_name_delete(port, sdv->layout_index);
    } else {
        return;
    }
    sdv->layout_index = NO_LAYOUT;
    sdv->layout_qindex = NO_ELEMENT;
}

void layout_assign(int family, WORD port, SDVIDX statdev_index) {
    if (!sdvalloc_device_in_use(statdev_index))
        return;
    statdev_lockw sdv(statdev_index);
    char name[STATDEV_NAME_SIZE];
    if (!sdv || !device_name(name, sizeof name, sdv.get()))
        return;
    sdv->id = 0;
    LayoutName parsed = parse_layout_name(family, name);
    if (parsed.form == Form::none)
        return;
    sdv->id = parsed.id;
    if (parsed.id == KLDO_INVALID_ID)
        return; // no display number: the device keeps its layout
    const STATDEV_LAYOUT_SERVICES &svc = services(family);
    svc.ctrl_lockw(port);
    if (sdv->layout_index < NO_LAYOUT)
        layout_leave(svc, port, sdv.get());
    if (parsed.form == Form::named) {
        if (svc.layout_name_insert(port, parsed.layout, &sdv->layout_index) &&
            sdv->layout_qindex == NO_ELEMENT) {
            sdv->layout_qindex = svc.layout_queue(port, sdv->layout_index, statdev_index);
            sdv->flags &= static_cast<WORD>(~SDF_DEFAULT_LAYOUT);
        }
    } else {
        WORD layout = NO_LAYOUT, element = NO_ELEMENT;
        if (svc.default_display_insert(port, statdev_index, &layout, &element)) {
            sdv->layout_index = layout;
            sdv->layout_qindex = element;
            sdv->flags |= SDF_DEFAULT_LAYOUT;
        } else {
            sdv->layout_index = NO_LAYOUT;
            sdv->layout_qindex = NO_ELEMENT;
        }
    }
    svc.ctrl_unlockw(port);
}

void layout_deassign(int family, WORD port, SDVIDX statdev_index) {
    if (!sdvalloc_device_in_use(statdev_index))
        return;
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return;
    const STATDEV_LAYOUT_SERVICES &svc = services(family);
    svc.ctrl_lockw(port);
    layout_leave(svc, port, sdv.get());
    svc.ctrl_unlockw(port);
}

} // namespace

STATDEV_LAYOUT_HOOKS statdev_layout_hooks = default_hooks;

void statdev_layout_hooks_register(const STATDEV_LAYOUT_HOOKS *hooks) {
    if (!hooks) {
        statdev_layout_hooks = default_hooks;
        return;
    }
    hook_table_take(statdev_layout_hooks, *hooks);
}

void statdev_layout_standin_reset() {
    std::lock_guard<std::mutex> hold(standin_mutex);
    memset(static_cast<void *>(standin_ports), 0, sizeof standin_ports);
}

void statdev_kaleido_layout_assign(WORD port, SDVIDX statdev_index) {
    layout_assign(KALEIDO, port, statdev_index);
}

void statdev_kaleido_layout_deassign(WORD port, SDVIDX statdev_index) {
    layout_deassign(KALEIDO, port, statdev_index);
}

void statdev_zandar_layout_assign(WORD port, SDVIDX statdev_index) {
    layout_assign(ZANDAR, port, statdev_index);
}

void statdev_zandar_layout_deassign(WORD port, SDVIDX statdev_index) {
    layout_deassign(ZANDAR, port, statdev_index);
}

// ---- Avenue ----

BOOL statdev_avenue_device_setup(SDVIDX statdev_index, WORD slots, WORD channels) {
    if (!sdvalloc_device_in_use(statdev_index))
        return FALSE;
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return FALSE;
    sdv->device_info.w[AVINFO_ADDR] = 0xFFFF;
    sdv->device_info.w[AVINFO_SLOT] = 0xFFFF;
    char name[STATDEV_NAME_SIZE];
    if (!device_name(name, sizeof name, sdv.get()))
        return FALSE;
    // Frame address, slot and channel: three runs of digits, anything else between them.
    DWORD value[3] = {};
    const char *at = name;
    for (int i = 0; i < 3; i++) {
        if (i > 0)
            while (*at && !digit(*at))
                at++;
        if (!digit(*at))
            break;
        value[i] = number_at(at, &at);
    }
    // A frame address above 65535 would wrap onto another frame's.
    if (value[0] == 0 || value[1] == 0 || value[2] == 0 || value[0] > 0xFFFF ||
        value[1] - 1 >= slots || value[2] - 1 >= channels) {
        report_error(ERR_WARNING, "Invalid Avenue address");
        return FALSE;
    }
    sdv->device_info.w[AVINFO_ADDR] = static_cast<WORD>(value[0] - 1);
    sdv->device_info.w[AVINFO_SLOT] = static_cast<WORD>(value[1] - 1);
    sdv->device_info.w[AVINFO_CHNL] = static_cast<WORD>(value[2] - 1);
    return TRUE;
}

BOOL statdev_avenue_device_address(SDVIDX statdev_index, WORD *address, BYTE *slot, BYTE *channel) {
    if (!sdvalloc_device_in_use(statdev_index))
        return FALSE;
    statdev_lockr sdv(statdev_index);
    if (!sdv)
        return FALSE;
    const WORD *w = sdv->device_info.w;
    if (address)
        *address = w[AVINFO_ADDR];
    if (slot)
        *slot = static_cast<BYTE>(w[AVINFO_SLOT]);
    if (channel)
        *channel = static_cast<BYTE>(w[AVINFO_CHNL]);
    return w[AVINFO_ADDR] != 0xFFFF;
}

WORD statdev_avenue_device_status_get(SDVIDX statdev_index) {
    if (!sdvalloc_device_in_use(statdev_index))
        return 0;
    statdev_lockr sdv(statdev_index);
    return sdv ? sdv->device_info.w[AVINFO_STS] : 0;
}

WORD statdev_avenue_device_status_set(SDVIDX statdev_index, WORD mask, WORD value) {
    if (!sdvalloc_device_in_use(statdev_index))
        return 0;
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return 0;
    WORD &status = sdv->device_info.w[AVINFO_STS];
    status = static_cast<WORD>((status & ~mask) | value);
    return status;
}
