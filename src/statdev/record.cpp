// The status-device record's life: the SD record that creates, changes and deletes a device,
// its set-up, initial values and destruction, the framework's start-up, the global intensity
// after loading and the reports of networked devices to the front panel. Owns
// koq_global_intensity and the record handlers' table of calls to later tiers.
#include "statdev/record.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/recrun.h"
#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "core/settings.h"
#include "exec/report.h"
#include "hashtbl/hobject.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "queue/queuevalue.h"
#include "statdev/address.h"
#include "statdev/clock.h"
#include "statdev/dispatch.h"
#include "statdev/ids.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/options.h"
#include "statdev/portreg.h"
#include "statdev/record_detail.h"
#include "statdev/record_name.h"
#include "statdev/sdvqueue.h"
#include "statdev/types.h"
#include "tally/tally.h"
#include "tally/task.h"
#include "util/hooktable.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"
#include "var/varhooks.h"

WORD koq_global_intensity = 255;

namespace {

void no_uip_data_event(WORD, WORD, int, const char *, const char *, WORD, const DWORD *) {}
void no_gpiport_event(WORD, BOOL, DWORD, DWORD, DWORD, DWORD) {}
void no_information_reply(WORD, const char *, const char *, WORD, const char *) {}

constexpr STATDEV_RECORD_HOOKS default_hooks = {
    no_uip_data_event,
    no_gpiport_event,
    no_information_reply,
};

} // namespace

STATDEV_RECORD_HOOKS statdev_record_hooks = default_hooks;

void statdev_record_hooks_register(const STATDEV_RECORD_HOOKS *hooks) {
    if (!hooks) {
        statdev_record_hooks = default_hooks;
        return;
    }
    hook_table_take(statdev_record_hooks, *hooks);
}

// ---- Helpers shared by the record handlers ----

namespace statdev_record_detail {

BOOL message_process() {
    return debug_flag[DEBUG_MESSAGE_PROCESS];
}

BOOL interface_digit_value(char digit, WORD *value) {
    unsigned char c = static_cast<unsigned char>(digit);
    if (isdigit(c) || isupper(c) || (c >= 'a' && c <= 'z')) {
        *value = ascii_faux_hex_to_int(&digit, 1);
        return TRUE;
    }
    return FALSE;
}

BOOL type_is_network(WORD model) {
    return model != 0xFFFF && comm_hardware_tcpip(model);
}

BOOL parse_text_field(const char *body, WORD content_length, WORD at, const char **text,
                      WORD *text_length) {
    if (at >= content_length)
        return FALSE;
    WORD n = strlen_d(body + at, 0, content_length - at);
    if (at + n >= content_length)
        return FALSE; // no terminator within the record
    *text = body + at;
    *text_length = n;
    return TRUE;
}

BYTE output_type(SDVIDX statdev_index) {
    return status_device_is_GPI(statdev_index) ? TOOBJ_GPO : TOOBJ_UMD;
}

} // namespace statdev_record_detail

using namespace statdev_record_detail;

namespace {

// The SD record split into its fields; the texts point into the record.
struct sd_fields {
    char interface_digit;
    char port_digit;
    const char *address;
    WORD address_length;
    char type_char;
    char extended[3];
    WORD base;
    WORD size;
    const char *name;
    WORD name_length;
    WORD length; // the record's length: to the end of the extended-type characters
};

BOOL hex_field(const char *text, WORD digits, WORD *value) {
    if (!strn_hex(text, digits) || _strnlen(text, digits) < digits)
        return FALSE;
    *value = ascii_hex_to_int(text, digits);
    return TRUE;
}

// The reason the record's structure does not hold within its content; null when it holds.
const char *sd_parse(const char *body, WORD content_length, sd_fields *f) {
    if (!body || content_length < 2)
        return "too short";
    f->interface_digit = body[0];
    f->port_digit = body[1];
    if (!parse_text_field(body, content_length, 2, &f->address, &f->address_length))
        return "address not terminated";
    WORD at = static_cast<WORD>(2 + f->address_length + 1);
    if (at + 5 > content_length)
        return "too short";
    f->type_char = body[at];
    if (!hex_field(body + at + 1, 2, &f->base) || !hex_field(body + at + 3, 2, &f->size))
        return "bad base or size";
    at = static_cast<WORD>(at + 5);
    if (!parse_text_field(body, content_length, at, &f->name, &f->name_length))
        return "name not terminated";
    at = static_cast<WORD>(at + f->name_length + 1);
    // The two extended-type characters are read only for "/"; a record of a plain type that
    // ends without them is still whole.
    WORD extended = content_length - at >= 2 ? 2 : static_cast<WORD>(content_length - at);
    if (f->type_char == '/' && extended < 2)
        return "extended type missing";
    f->extended[0] = extended > 0 ? body[at] : '0';
    f->extended[1] = extended > 1 ? body[at + 1] : '0';
    f->extended[2] = 0;
    f->length = static_cast<WORD>(at + extended);
    return nullptr;
}

// The SD record of a device is stored under the device's name.
void stored_sd_delete(const char *device_name) {
    cfg_delete_by_name(MSGTYPE_SD, device_name, STATDEV_NAME_SIZE);
}

// The stored records of a deleted device. A deletion finds its device by the address, whatever
// name it carries: when that is not the device's own, the device's SD record is deleted under
// its own name as well, or it would come back at the next start.
void stored_records_delete(const char *record, WORD length, const char *record_device_name,
                           const char *device_name) {
    cfg_delete(MSGTYPE_SD, record, length);
    if (device_name[0] && strncmp(record_device_name, device_name, STATDEV_NAME_SIZE) != 0)
        stored_sd_delete(device_name);
    cfg_delete(MSGTYPE_SC, record, length);
    cfg_delete(MSGTYPE_SA, record, length);
}

// A display may be reached by several address keys; the device keeps the entry of the last one
// inserted, which its destruction removes. The key a deletion names goes too when it is
// another.
void other_key_delete(SDVIDX index, const char *key) {
    WORD loc = NULL_NAME_LOC;
    {
        statdev_lockr sdv(index);
        if (sdv)
            loc = sdv->addr_loc;
    }
    char kept[STATDEV_ADDR_SIZE] = "";
    if (loc != NULL_NAME_LOC)
        hash_saddr_get_name(ht_saddr, kept, sizeof kept - 1, loc);
    if (strncmp(kept, key, sizeof kept) != 0)
        hash_saddr_delete(ht_saddr, key);
}

// ---- Frames that wait for the device they sit on ----

BOOL waiting_for_owner(SDVIDX index) {
    statdev_lockr sdv(index);
    return sdv && (sdv->flags & SDF_WAITING_OWNER) ? TRUE : FALSE;
}

void waiting_for_owner_set(SDVIDX index, BOOL waiting) {
    statdev_lockw sdv(index);
    if (!sdv)
        return;
    sdv->flags &= ~SDF_WAITING_OWNER;
    if (waiting)
        sdv->flags |= SDF_WAITING_OWNER;
}

// The part of a device name before its "::"; FALSE when it has none.
BOOL owner_part(const char *device_name, char *owner, WORD size) {
    const char *sep = strstr(device_name, "::");
    if (!sep || sep == device_name || !sep[2] || static_cast<WORD>(sep - device_name) >= size)
        return FALSE;
    memcpy(owner, device_name, static_cast<size_t>(sep - device_name));
    owner[sep - device_name] = 0;
    return TRUE;
}

// A frame's set-up fails while its chassis, node or wall is not set up: a configuration may
// come in any order (a restore, a transfer, a console's upload), so the frame is kept with its
// texts and bound when that device comes, rather than lost. GPI outputs keep their own rules.
BOOL frame_may_wait(WORD model, const char *device_name) {
    char owner[STATDEV_NAME_SIZE];
    return model < max_device_model && comm_subscreen_device(model) && !comm_gpio(model) &&
           owner_part(device_name, owner, sizeof owner);
}

// What the frame's driver says of it now; STATDEV_ADMIT::now when its type asks nothing
// beforehand. A refusal always has a reason.
STATDEV_ADMIT frame_admit(SDVIDX index, char *reason, WORD size) {
    reason[0] = 0;
    STATDEV_TYPE_ENTRIES e = statdev_type_entries(statdev_get_type(index));
    if (!e.admit)
        return STATDEV_ADMIT::now;
    STATDEV_ADMIT a = e.admit(index, reason, size);
    if (a == STATDEV_ADMIT::refused && !reason[0])
        MySnprintf(reason, size, "its driver refused it");
    return a;
}

// The device's name and, for a device that frames sit on, its port name: a frame names its
// owner by either.
void owner_names(SDVIDX index, WORD model, char *name, char *port_name, WORD size) {
    name[0] = port_name[0] = 0;
    statdev_get_name(name, size, index);
    if (model < max_device_model && comm_screen_device(model))
        comm_device_portname(model, index, port_name, size, "");
}

// Whether a device that frames sit on is there under the name a frame gives its owner.
BOOL owner_present(const char *owner) {
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &slot)) {
        WORD model;
        {
            statdev_lockr sdv(index);
            if (!sdv)
                continue;
            model = sdv->model;
        }
        if (model >= max_device_model || !comm_screen_device(model))
            continue;
        char name[STATDEV_NAME_SIZE], port_name[STATDEV_NAME_SIZE];
        owner_names(index, model, name, port_name, sizeof name);
        if (strcmp(name, owner) == 0 || (port_name[0] && strcmp(port_name, owner) == 0))
            return TRUE;
    }
    return FALSE;
}

// The frames of a type other than except that wait for the owner named.
WORD frames_waiting_for(const char *owner, WORD type, SDVIDX except) {
    WORD n = 0;
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &slot)) {
        if (index == except || !waiting_for_owner(index) || statdev_get_type(index) != type)
            continue;
        char frame[STATDEV_NAME_SIZE] = "", part[STATDEV_NAME_SIZE] = "";
        statdev_get_name(frame, sizeof frame, index);
        if (owner_part(frame, part, sizeof part) && strcmp(part, owner) == 0)
            n++;
    }
    return n;
}

// The store of a port keeps a place for each device that its waiting frames wait for, so that
// the owner always finds one when it comes, whatever the order of the records: a new device
// (index, already placed) may stay only while a place is still free for each of them, and an
// owner takes the one kept for it. waits: the new device is a frame that waits itself.
BOOL places_kept_for_owners(SDVIDX index, WORD model, const char *device_name, BOOL waits) {
    WORD free = sdvalloc_port_free(index);
    WORD used = static_cast<WORD>(sdvalloc_port_capacity(index) - free);
    // Fewer owners can be waited for than there are devices on the port.
    if (free >= used)
        return TRUE;
    char name[STATDEV_NAME_SIZE], port_name[STATDEV_NAME_SIZE];
    owner_names(index, model, name, port_name, sizeof name);
    std::vector<std::string> owners;
    auto add = [&](const char *frame_name) {
        char part[STATDEV_NAME_SIZE];
        if (!owner_part(frame_name, part, sizeof part) || strcmp(part, device_name) == 0 ||
            strcmp(part, name) == 0 || (port_name[0] && strcmp(part, port_name) == 0))
            return;
        if (std::find(owners.begin(), owners.end(), part) == owners.end())
            owners.emplace_back(part);
    };
    SDVIDX other = index;
    for (BOOL more = sdvalloc_device_scan(&other, TRUE); more && owners.size() <= free;
         more = sdvalloc_device_scan(&other, FALSE)) {
        if (other == index || !waiting_for_owner(other))
            continue;
        char frame[STATDEV_NAME_SIZE] = "";
        statdev_get_name(frame, sizeof frame, other);
        add(frame);
    }
    if (waits)
        add(device_name);
    return owners.size() <= free;
}

BOOL refuse_no_place(SDVIDX index) {
    char reason[96];
    MySnprintf(reason, sizeof reason, "the port's %u places are taken or kept for owners",
               static_cast<unsigned>(sdvalloc_port_capacity(index)));
    return cfg_record_refuse(reason);
}

// A warning about a status device, its name in printable characters.
void device_warning(const char *name, const char *what) {
    char text[160];
    MySnprintf(text, sizeof text, "status device %.40s: %s", name, what);
    for (char *c = text; *c; c++)
        if (!isprint(static_cast<unsigned char>(*c)))
            *c = '?';
    report_error(ERR_WARNING, text);
}

// Binds a waiting frame to its driver once its owner is there; TRUE when it is bound now. One
// that the owner's driver refuses stays waiting, said with the reason.
BOOL waiting_frame_bind(SDVIDX index) {
    WORD interface_no, model, type;
    PPORT physical_port;
    DWORD ipaddress;
    {
        statdev_lockr sdv(index);
        if (!sdv)
            return FALSE;
        interface_no = sdv->interface_no;
        physical_port = sdv->physical_port;
        ipaddress = sdv->ipaddress;
        model = sdv->model;
        type = sdv->type;
    }
    char name[STATDEV_NAME_SIZE] = "";
    statdev_get_name(name, sizeof name, index);
    char reason[96];
    STATDEV_ADMIT admit = frame_admit(index, reason, sizeof reason);
    if (admit == STATDEV_ADMIT::no_owner)
        return FALSE;
    if (admit == STATDEV_ADMIT::refused) {
        char text[128];
        MySnprintf(text, sizeof text, "waits for its owner, which refuses it: %s", reason);
        device_warning(name, text);
        return FALSE;
    }
    // A driver that cannot tell beforehand is not asked while the owner is not there: it would
    // only refuse, and say so for every frame of an owner just deleted.
    char owner[STATDEV_NAME_SIZE] = "";
    if (!statdev_type_entries(type).admit &&
        (!owner_part(name, owner, sizeof owner) || !owner_present(owner)))
        return FALSE;
    if (type == SD_KOQ_QRMVFRM) {
        // A multiviewer frame takes its chassis's unit, port and address.
        if (statdev_qrmvfrm_port(&interface_no, &physical_port, &ipaddress, name)) {
            statdev_lockw sdv(index);
            if (!sdv)
                return FALSE;
            sdv->interface_no = interface_no;
            sdv->physical_port = physical_port;
            sdv->ipaddress = ipaddress;
        }
    }
    if (!comm_device_setup(interface_no, physical_port, ipaddress, 0, 0, 0, model, 0xFFFF, "",
                           index, FALSE))
        return FALSE;
    waiting_for_owner_set(index, FALSE);
    BYTE tootype = tally_queue_status_device_object_type(index);
    tally_refresh_request(index, tootype);
    tally_queue_output_object_request_evaluate(index, tootype);
    return TRUE;
}

// A device that frames sit on has been set up: the frames that waited for it are bound. A
// frame names its owner by the device's name or by the device's port name.
void waiting_frames_bind(SDVIDX owner, WORD model) {
    char name[STATDEV_NAME_SIZE], port_name[STATDEV_NAME_SIZE];
    owner_names(owner, model, name, port_name, sizeof name);
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &slot)) {
        if (!waiting_for_owner(index))
            continue;
        char frame[STATDEV_NAME_SIZE] = "", part[STATDEV_NAME_SIZE] = "";
        statdev_get_name(frame, sizeof frame, index);
        if (!owner_part(frame, part, sizeof part))
            continue;
        if (strcmp(part, name) == 0 || (port_name[0] && strcmp(part, port_name) == 0))
            waiting_frame_bind(index);
    }
}

// A device that frames sit on was deleted: each frame of it is given back by its driver and
// bound again at once where its owner lives on (another unit of the same port), otherwise it
// waits, with its texts, for its owner's record to come again; said once for them all.
void owned_frames_release(const char *name, const char *port_name) {
    WORD waiting = 0;
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &slot)) {
        WORD model;
        PPORT pport;
        {
            statdev_lockr sdv(index);
            if (!sdv)
                continue;
            model = sdv->model;
            pport = sdv->physical_port;
        }
        if (model >= max_device_model || !comm_subscreen_device(model) || comm_gpio(model) ||
            waiting_for_owner(index))
            continue;
        char frame[STATDEV_NAME_SIZE] = "", part[STATDEV_NAME_SIZE] = "";
        statdev_get_name(frame, sizeof frame, index);
        if (!owner_part(frame, part, sizeof part))
            continue;
        if (strcmp(part, name) != 0 && (!port_name[0] || strcmp(part, port_name) != 0))
            continue;
        comm_device_remove(index, NULL_DEVIDX, pport, model);
        if (!waiting_frame_bind(index)) {
            statdev_port_idx_register(index, 0xFFFF);
            waiting_for_owner_set(index, TRUE);
            waiting++;
        }
    }
    if (waiting) {
        char text[96];
        MySnprintf(text, sizeof text, "deleted; %u of its frames wait for it to come again",
                   static_cast<unsigned>(waiting));
        device_warning(port_name[0] ? port_name : name, text);
    }
}

BOOL sd_delete(const char *record, WORD *length, const sd_fields &f, const char *key,
               const char *record_device_name) {
    SDVIDX index = NULL_SDVIDX;
    if (!saddr_get_index(key, &index))
        return TRUE;
    SDTYPE type;
    PPORT pport;
    WORD base, device_model;
    {
        statdev_lockr sdv(index);
        if (!sdv)
            return TRUE;
        type = static_cast<SDTYPE>(sdv->type);
        pport = sdv->physical_port;
        base = sdv->base;
        device_model = sdv->model;
    }
    char name[STATDEV_NAME_SIZE] = "";
    statdev_get_name(name, sizeof name, index);
    if (type >= _SD_KOQ_MAXTYPE)
        return TRUE;
    const STATDEV_LOOKUP &lookup = statdev_lookup[type];
    if (status_device_is_GPI2(type)) {
        statdev_record_hooks.gpiport_event(GPIPEVT_SD, FALSE, pport, base, index, type);
        char address[STATDEV_ADDR_SIZE] = "";
        if (statdev_get_address(address, sizeof address, index) == 0)
            return TRUE;
        dbg_printf("\nstatdev: Removing GPI %s:%s", name, address);
        // Removed from what its set-up registered it with: its own model on its own port (a
        // virtual 5910 output is not a 5910 output, nor is a networked one).
        comm_device_remove(index, NULL_DEVIDX, pport, device_model);
        if (length)
            stored_records_delete(record, f.length, record_device_name, name);
        statdev_output_remove(index);
        return lookup.destroy ? statdev_destroy(index) : TRUE;
    }
    if (lookup.qrumd) {
        clock_koq_delete(index);
        dbg_printf("\nstatdev: deleting KOQ %s", name);
        comm_device_remove(index, NULL_DEVIDX, pport, RM_KOQHDLR);
    } else {
        WORD model = statdev_model(type);
        if (model == 0xFFFF)
            return TRUE;
        dbg_printf("\nstatdev: deleting KOQ %s", name);
        // A frame still waiting for its device was never given to its driver.
        if (!waiting_for_owner(index))
            comm_device_remove(index, NULL_DEVIDX, pport, model);
        if (comm_screen_device(model)) {
            char port_name[STATDEV_NAME_SIZE] = "";
            comm_device_portname(model, index, port_name, sizeof port_name, "");
            if (length)
                stored_records_delete(record, f.length, record_device_name, name);
            other_key_delete(index, key);
            BOOL done = statdev_destroy(index);
            owned_frames_release(name, port_name);
            return done;
        }
    }
    if (length)
        stored_records_delete(record, f.length, record_device_name, name);
    other_key_delete(index, key);
    return statdev_destroy(index);
}

// The SC and SA records stored under an address key (interface, port and address).
void stored_address_records_delete(const char *key) {
    cfg_delete_by_name(MSGTYPE_SC, key, STATDEV_ADDR_SIZE);
    cfg_delete_by_name(MSGTYPE_SA, key, STATDEV_ADDR_SIZE);
}

// A display defined again under its name at another address has moved there. Its SD record is
// filed under the name, so a restart knows only the new address: the old ones are freed now as
// well, with the text and attributes stored under them, so that the next device given an old
// address starts from nothing either way.
void display_old_addresses_release(SDVIDX index, const char *key) {
    constexpr WORD MOST = 8;
    char keys[MOST][STATDEV_ADDR_SIZE];
    WORD n = saddr_keys_of(index, keys, MOST);
    bool moved = false;
    for (WORD i = 0; i < n; i++)
        moved = moved || strncmp(keys[i], key, STATDEV_ADDR_SIZE) != 0;
    if (!moved)
        return;
    saddr_delete_by_index(index);
    for (WORD i = 0; i < n; i++)
        if (strncmp(keys[i], key, STATDEV_ADDR_SIZE) != 0)
            stored_address_records_delete(keys[i]);
}

// A new device in the port group, with its initial values, its address key and its name;
// NULL_SDVIDX, refused with the reason, when an entry cannot be inserted (the device is then
// gone). The caller has seen that the port has a place.
SDVIDX device_make(SDVIDX port, const char *key, const char *name) {
    SDVIDX index = sdvalloc_device_create(port);
    if (index == NULL_SDVIDX) {
        cfg_record_refuse("no place left on the device's port");
        return NULL_SDVIDX;
    }
    statdev_clear(index);
    if (!saddr_insert(key, index) || !sname_insert(name, index)) {
        cfg_record_refuse("the name or the address cannot be indexed");
        statdev_destroy(index);
        return NULL_SDVIDX;
    }
    return index;
}

// The device's model and fixed size from its type, under its write lock.
void model_and_size_set(STATUS_DEVICE *s) {
    s->model = statdev_model(static_cast<SDTYPE>(s->type));
    if (s->model == 0xFFFF)
        report_error(ERR_WARNING, "status device type without a model");
    s->size = statdev_size(static_cast<SDTYPE>(s->type), s->size);
    if (s->size == 0)
        report_error(ERR_WARNING, "status device size 0");
}

// A display's address key that already leads to a device of another name is refused: taking it
// over would leave that device holding an index entry that is no longer its own, which its
// deletion would then remove from under the new owner.
BOOL key_taken(const char *key, const char *device_name) {
    SDVIDX owner = NULL_SDVIDX, named = NULL_SDVIDX;
    if (!saddr_get_index(key, &owner))
        return FALSE;
    if (sname_get_index(device_name, &named) && named == owner)
        return FALSE;
    char reason[80];
    MySnprintf(reason, sizeof reason, "address %.28s in use by another device", key);
    cfg_record_refuse(reason);
    return TRUE;
}

struct sd_values {
    SDTYPE type;
    WORD model;
    WORD interface_no;
    PPORT physical_port;
    DWORD ipaddress;
    WORD ipport;
    WORD section;
    WORD base;
    WORD size;
};

// A frame that waits for its owner: kept, with its place, while its owner holds a place for it
// and a place stays kept for the owner in the store.
BOOL frame_waits(SDVIDX index, const sd_values &v, const char *device_name) {
    char owner[STATDEV_NAME_SIZE] = "";
    owner_part(device_name, owner, sizeof owner);
    WORD most = statdev_type_entries(v.type).owner_places;
    if (most && frames_waiting_for(owner, v.type, index) >= most) {
        char reason[96];
        MySnprintf(reason, sizeof reason, "%u frames wait for %.20s already, all it holds",
                   static_cast<unsigned>(most), owner);
        return cfg_record_refuse(reason);
    }
    if (!places_kept_for_owners(index, v.model, device_name, TRUE))
        return refuse_no_place(index);
    waiting_for_owner_set(index, TRUE);
    cfg_record_waits();
    return TRUE;
}

// Refuses the record for a failed set-up: what (when given), then the first warning the set-up
// reported, held by said, is the reason, so that the record's one line says what the driver
// said. The held warnings go into it.
BOOL refuse_as_said(report_capture &said, const char *what) {
    // What the driver said is outside text of any length: it is cut to fit, never overrun.
    char reason[160];
    if (!said.count())
        MySnprintf(reason, sizeof reason, "%.150s", what ? what : "its set-up failed");
    else if (!what)
        MySnprintf(reason, sizeof reason, "%.150s", said.first());
    else
        MySnprintf(reason, sizeof reason, "%.40s: %.110s", what, said.first());
    said.drop();
    return cfg_record_refuse(reason);
}

// The reason a driver's set-up or change of a device failed: the serial console keeps its port
// while it is on, else the driver refused it, for what it said.
BOOL refuse_by_driver(const sd_values &v, const char *what, report_capture &said) {
    if (console1_enable && v.physical_port == CONSOLE_COMPORT && comm_hardware_serial(v.model)) {
        said.drop();
        return cfg_record_refuse("serial port 1 is the console's (console1_enable=on)");
    }
    return refuse_as_said(said, what);
}

// Sets a new device up with its driver. A frame whose owner is not there waits for it; anything
// else the driver cannot take is refused with the reason, what the driver said (held by said).
BOOL new_device_setup(SDVIDX index, const sd_values &v, const char *device_name,
                      report_capture &said) {
    BOOL frame = frame_may_wait(v.model, device_name);
    if (frame) {
        char reason[96];
        switch (frame_admit(index, reason, sizeof reason)) {
        case STATDEV_ADMIT::refused:
            return cfg_record_refuse(reason);
        case STATDEV_ADMIT::no_owner:
            return frame_waits(index, v, device_name);
        case STATDEV_ADMIT::now:
            break;
        }
    }
    if (!places_kept_for_owners(index, v.model, device_name, FALSE))
        return refuse_no_place(index);
    if (comm_device_setup(v.interface_no, v.physical_port, v.ipaddress, 0, 0, 0, v.model, 0xFFFF,
                          "", index, FALSE))
        return TRUE;
    char owner[STATDEV_NAME_SIZE];
    if (frame) {
        // A driver that cannot tell beforehand refuses a frame whose owner is not there yet.
        owner_part(device_name, owner, sizeof owner);
        if (!statdev_type_entries(v.type).admit && !owner_present(owner)) {
            said.drop(); // what the driver said of the missing owner: the frame waits for it
            return frame_waits(index, v, device_name);
        }
    } else if (comm_subscreen_device(v.model) && !owner_part(device_name, owner, sizeof owner)) {
        // A frame names the device it sits on before its "::": without it, it belongs to
        // nothing.
        return cfg_record_refuse("name not DEVICE::NAME");
    }
    return refuse_by_driver(v, "its driver refused the set-up", said);
}

BOOL sd_define(char *record, WORD *length, WORD source, const sd_fields &f, const char *key,
               const char *device_name, const sd_values &v) {
    SDVIDX port = sdvalloc_port_find2(f.name, v.model, v.physical_port);
    if (port == NULL_SDVIDX) {
        if (!sdvalloc_port_room()) {
            char reason[64];
            MySnprintf(reason, sizeof reason, "all %u device ports are taken",
                       static_cast<unsigned>(SDVALLOC_MAX_PORTS));
            return cfg_record_refuse(reason);
        }
        port = sdvalloc_port_create(device_name, v.model, v.physical_port, sdvalloc_count, TRUE);
    }
    if (port == NULL_SDVIDX)
        return cfg_record_refuse("no device port for its name");
    BOOL gpi = status_device_is_GPI2(v.type);
    SDVIDX index = NULL_SDVIDX;
    BOOL is_new = FALSE;
    BOOL change = TRUE;
    // A new device needs a place of its port; the last free ones may be kept for the owners
    // that frames wait for, which is seen once it is placed.
    auto place = [&]() -> BOOL {
        if (sdvalloc_port_free(port) == 0) {
            char reason[64];
            MySnprintf(reason, sizeof reason, "the port's %u places are all taken",
                       static_cast<unsigned>(sdvalloc_port_capacity(port)));
            return cfg_record_refuse(reason);
        }
        index = device_make(port, key, device_name);
        is_new = TRUE;
        return index != NULL_SDVIDX;
    };
    if (gpi) {
        if (saddr_get_index(key, &index)) {
            char old_name[STATDEV_NAME_SIZE] = "";
            if (statdev_get_name(old_name, sizeof old_name, index) == 0)
                return TRUE;
            // A name another device holds is refused, as a display's address is: both would
            // then name one index entry, and the first to go would take it from the other.
            SDVIDX named = NULL_SDVIDX;
            if (sname_get_index(device_name, &named) && named != index)
                return cfg_record_refuse("status device name in use by another device");
            sname_delete_by_index(index);
            if (!sname_insert(device_name, index))
                return cfg_record_refuse("the name cannot be indexed");
            change = statdev_changed(index, v.type, v.interface_no, v.ipaddress, v.ipport, v.size,
                                     v.base, old_name, device_name);
        } else if (!place()) {
            return FALSE;
        }
    } else if (key_taken(key, device_name)) {
        return FALSE;
    } else if (sname_get_index(device_name, &index)) {
        display_old_addresses_release(index, key);
        if (!saddr_insert(key, index)) {
            statdev_destroy(index);
            return cfg_record_refuse("the address cannot be indexed");
        }
    } else if (!place()) {
        return FALSE;
    }

    // What the set-up and the driver warn of while the record runs is held: a set-up that fails
    // refuses the record with it as the reason, one line, and nothing of the record is kept.
    report_capture said;
    if (is_new) {
        if (!statdev_setup(index, v.interface_no, v.physical_port, v.ipaddress, v.ipport, v.section,
                           v.base, v.size, v.type, TRUE)) {
            statdev_destroy(index);
            return said.count() ? refuse_as_said(said, nullptr) : FALSE; // else refused by it
        }
        if (!new_device_setup(index, v, device_name, said)) {
            statdev_destroy(index);
            return FALSE;
        }
    } else {
        {
            statdev_lockw sdv(index);
            if (!sdv)
                return cfg_record_refuse("the device went meanwhile");
            sdv->type = v.type;
            sdv->size = v.size;
            sdv->base = v.base;
            sdv->ipaddress = v.ipaddress;
            sdv->ipport = v.ipport;
            sdv->section = v.section;
            sdv->flags |= SDF_CONSOLE_REQ;
        }
        // The set-up registers the port and makes a name space: both take locks that rank
        // below the record's, so it runs outside the record's lock and takes it itself. A
        // device whose change fails goes, and so do its stored records, or the next start
        // would bring back what no longer runs.
        auto gone = [&]() {
            statdev_destroy(index);
            stored_sd_delete(device_name);
            stored_address_records_delete(key);
        };
        if (!gpi && !statdev_setup(index, v.interface_no, v.physical_port, v.ipaddress, v.ipport,
                                   v.section, v.base, v.size, v.type, FALSE)) {
            gone();
            return said.count() ? refuse_as_said(said, nullptr) : FALSE;
        }
        {
            statdev_lockw sdv(index);
            if (!sdv)
                return cfg_record_refuse("the device went meanwhile");
            model_and_size_set(sdv.get());
        }
        if (waiting_for_owner(index)) {
            if (!waiting_frame_bind(index))
                cfg_record_waits();
        } else if (statdev_lookup[v.type].refresh && change &&
                   !comm_device_update(v.interface_no, v.physical_port, v.ipaddress, 0, 0, 0,
                                       v.model, 0xFFFF, "", index, FALSE)) {
            gone();
            return refuse_by_driver(v, "its driver refused the change", said);
        }
    }

    BYTE tootype = tally_queue_status_device_object_type(index);
    if (is_new) {
        statdev_set_uip_property(device_name, index, v.type, v.ipaddress);
        tally_refresh_request(index, tootype);
        statdev_section_enumerate(index);
    }
    if (change) {
        tally_task_calls.calc_post(TEO_CONFIG_CHANGE, __FILE__, __LINE__);
        if (length)
            cfg_store(MSGTYPE_SD, record, f.length, source);
        statdev_auxvar_refresh(index);
        // A type that evaluates nothing would only warn of it, once for each record.
        if (statdev_type_evaluated(v.type))
            tally_queue_output_object_request_evaluate(index, tootype);
    }
    if (gpi) {
        statdev_record_hooks.gpiport_event(GPIPEVT_SD, TRUE, v.physical_port, v.base, index,
                                           v.type);
        statdev_set_uip_property(device_name, index, v.type, v.ipaddress);
    }
    if (comm_screen_device(v.model))
        waiting_frames_bind(index, v.model);
    return TRUE;
}

// Text from a record in a reason: printable characters, at most size - 1 of them.
void printable_into(char *out, WORD size, const char *text, WORD length) {
    WORD n = 0;
    for (WORD i = 0; i < length && n + 1 < size; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out[n++] = isprint(c) ? static_cast<char>(c) : '?';
    }
    out[n] = 0;
}

} // namespace

BOOL statdev_create(char *record, WORD *length, WORD content_length, WORD source, WORD) {
    sd_fields f = {};
    const char *malformed = sd_parse(record, content_length, &f);
    if (!malformed && length)
        *length = f.length;
    if (!message_process())
        return TRUE;
    if (malformed)
        return cfg_record_refuse(malformed);

    // The address and the name end with their NULs inside the record.
    const char *address = f.address;
    if (f.address_length == 0)
        return cfg_record_refuse("empty address");
    char reason[96];
    if (f.name_length > STATDEV_RECORD_NAME_MAX) {
        MySnprintf(reason, sizeof reason, "name longer than %u characters",
                   static_cast<unsigned>(STATDEV_RECORD_NAME_MAX));
        return cfg_record_refuse(reason);
    }
    char type_shown[4];
    const char type_text[2] = {f.type_char, 0};
    printable_into(type_shown, sizeof type_shown, f.type_char == '/' ? f.extended : type_text,
                   f.type_char == '/' ? 2 : 1);
    WORD found = get_status_device_type(type_text, f.extended);
    if (found == 0xFFFF || found >= _SD_KOQ_MAXTYPE) {
        MySnprintf(reason, sizeof reason, "no status device type %s%s",
                   f.type_char == '/' ? "/" : "", type_shown);
        return cfg_record_refuse(reason);
    }
    SDTYPE type = static_cast<SDTYPE>(found);
    if (statdev_type_disabled(type)) {
        MySnprintf(reason, sizeof reason, "the status device type %s is switched off",
                   statdev_get_type_name(type));
        return cfg_record_refuse(reason);
    }
    if (statdev_lookup[type].model == 0xFFFF) {
        MySnprintf(reason, sizeof reason, "the unit runs no status devices of type %s",
                   statdev_get_type_name(type));
        return cfg_record_refuse(reason);
    }
    WORD model = statdev_model(type);

    char device_name[STATDEV_NAME_SIZE] = "";
    statdev_record_device_name(device_name, sizeof device_name, f.interface_digit, f.port_digit,
                               address, f.type_char, f.extended, f.name, type, model);

    sd_values v = {};
    v.type = type;
    v.model = model;
    if (!interface_digit_value(f.interface_digit, &v.interface_no))
        return cfg_record_refuse("bad interface digit");
    if (v.interface_no != my_interface_no)
        return cfg_record_elsewhere(); // another unit's device
    if (!type_is_network(model)) {
        if (!isxdigit(static_cast<unsigned char>(f.port_digit)))
            return cfg_record_refuse("bad port digit");
        v.physical_port = ascii_hex_to_int(&f.port_digit, 1);
    }
    v.size = f.size;
    v.base = f.base;

    STATDEV_ADDRESS a = {};
    if (!statdev_address_step(type, f.interface_digit, f.port_digit, address, f.name,
                              v.interface_no, v.physical_port, v.base, v.size, &a))
        return FALSE; // refused by the address step, with its reason
    v.interface_no = a.interface_no;
    v.physical_port = a.physical_port;
    v.base = a.base;
    v.section = a.section;
    v.ipaddress = a.ipaddress;
    v.ipport = a.ipport;
    // Serial ports run 0 to 13: the registry and the id pools take a larger one as a broken
    // table, so such a record is refused before anything is made.
    if (statdev_lookup[type].hardware == 0 && v.physical_port > 13)
        return cfg_record_refuse("no such serial port");
    if (device_name[0] == 0)
        return cfg_record_refuse("no device name");
    if (strnlen(a.key, sizeof a.key) > STATDEV_ADDR_SIZE - 1)
        return cfg_record_refuse("address too long");
    if (v.ipport == 0)
        v.ipport = comm_device_default_ipport(model);

    if (v.size == 0)
        return sd_delete(record, length, f, a.key, device_name);
    return sd_define(record, length, source, f, a.key, device_name, v);
}

// ---- Set-up, initial values, destruction ----

BOOL statdev_setup(SDVIDX statdev_index, WORD interface_no, PPORT physical_port, DWORD ipaddress,
                   WORD ipport, WORD section, WORD base, WORD size, WORD type, BOOL is_new) {
    if (type >= _SD_KOQ_MAXTYPE) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    statdev_port_register(physical_port, statdev_lookup[type].hardware);
    HASH_HDL handle = variable_name_space_create();
    if (handle == NULL_HASH_HDL)
        return cfg_record_refuse("no variable name space left for the device");
    HASH_HDL old_handle = NULL_HASH_HDL;
    statdev_lockw sdv(statdev_index);
    if (!sdv) {
        variable_name_space_remove(handle);
        return cfg_record_refuse("the device went meanwhile");
    }
    if (!is_new)
        old_handle = sdv->variable_handle;
    sdv->variable_handle = handle;
    sdv->size = size;
    sdv->base = base;
    sdv->type = type;
    sdv->ipaddress = ipaddress;
    sdv->ipport = ipport;
    sdv->interface_no = interface_no;
    sdv->physical_port = physical_port;
    sdv->text[0][0] = 0;
    sdv->text[1][0] = 0;
    sdv->section = section;
    sdv->reply_length = 0;
    sdv->intensity = 0;
    if (is_new)
        memset(&sdv->device_info, 0, sizeof sdv->device_info);
    if (old_handle != NULL_HASH_HDL && old_handle != handle)
        variable_name_space_remove(old_handle);
    // An id the address cannot give (a serial number out of range) is warned of; the device is
    // set up without one, as stored configurations hold such displays.
    statdev_id_assign(statdev_index);
    if (is_new)
        sdv->flags |= SDF_CONSOLE_REQ;
    model_and_size_set(sdv.get());
    return TRUE;
}

void statdev_clear(SDVIDX statdev_index) {
    // 0 is the stamp of a record that has not been given its initial values yet.
    static std::atomic<DWORD> generations{0};
    DWORD generation = ++generations;
    if (generation == 0)
        generation = ++generations;
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return;
    // An evaluation of the slot's previous device may still register its inputs in the query
    // list: it waits until the head is an empty list.
    statdev_query_lock();
    STATUS_DEVICE *s = sdv.get();
    memset(static_cast<void *>(s), 0, sizeof *s);
    s->generation = generation;
    for (WORD *w :
         {&s->interface_no, &s->physical_port, &s->port_idx, &s->id, &s->section, &s->cmdvar_index,
          &s->name_loc, &s->addr_loc, &s->model, &s->layout_qindex, &s->layout_index,
          &s->waqumd_qloc, &s->location.rack, &s->location.rack_unit, &s->location.monitor_type})
        *w = 0xFFFF;
    s->variable_handle = NULL_HASH_HDL;
    for (int i = 0; i < 2; i++)
        s->anchor[i] = s->cursor[i] = 0xFFFF;
    for (WORD &w : s->sdrbuf)
        w = 0xFFFF;
    for (QUEUE_START *q : {&s->reference, &s->_tally_queue, &s->tally_queue})
        q->start = q->end = 0xFFFF;
    s->cmdvar_reference = CMV_IDLE;
    s->clocktimer_reference = TMR_IDLE;
    for (MEMIDX &q : s->clk.qindex)
        q = 0xFFFF;
    for (BYTE &b : s->clk.variable)
        b = NULL_VARIABLE;
    for (BYTE &b : s->clk.variable_list)
        b = MAX_CLOCK_VARIABLE;
    for (int i = 0; i < MAX_CLOCK_PER_KOQ; i++)
        s->clk.clock_new.list[i] = s->clk.clock_old.list[i] = 0xFFFF;
    s->clk.variable_next = 1;
    s->clk.primary = 0xFFFF;
    s->statdev_index = statdev_index;
    statdev_query_unlock();
}

BOOL statdev_destroy(SDVIDX statdev_index) {
    dbg_printf("\nstatdev_destroy: sdvidx=0x%x ", statdev_index);
    statdev_reference_delete(statdev_index, NULL_MEMIDX, 0);
    {
        statdev_lockw sdv(statdev_index);
        if (!sdv)
            return FALSE;
        if (sdv->id != 0xFFFF) // a device that never got an id has none to give back
            statdev_id_delete(statdev_index);
        variable_name_space_remove(sdv->variable_handle);
        sdv->variable_handle = NULL_HASH_HDL;
    }
    statdev_section_enumerate(statdev_index);
    // Every removal is tried, so that a device missing one entry leaves no other behind. The
    // index operations take the record's write lock themselves.
    WORD name_loc = NULL_NAME_LOC, addr_loc = NULL_NAME_LOC;
    {
        statdev_lockr sdv(statdev_index);
        if (sdv) {
            name_loc = sdv->name_loc;
            addr_loc = sdv->addr_loc;
        }
    }
    BOOL done = TRUE;
    if (addr_loc != NULL_NAME_LOC)
        done &= saddr_delete_by_index(statdev_index);
    // Deleted under its write lock: a driver or the tally engine holding the record finishes
    // with it first, and one that takes it afterwards finds it gone rather than a record that
    // is zeroed for the next device under its hands. The query list's nodes come from the
    // shared queue pool: they go back with it.
    {
        statdev_lockw sdv(statdev_index);
        done &= statdev_query_list_free_and_delete(statdev_index);
    }
    // The name goes last, once the record has: a task reading the device meanwhile finds it
    // whole, name and all, or gone, never there without its name.
    if (name_loc != NULL_NAME_LOC)
        done &= sname_delete_at(name_loc);
    return done;
}

BOOL statdev_init() {
    statdev_names_init();
    if (ht_sname == NULL_HASH_HDL || ht_saddr == NULL_HASH_HDL)
        return FALSE;
    statdev_port_register_init();
    hash_sname_table_dump(ht_sname, "After init");
    hash_saddr_table_dump(ht_saddr, "After init");
    koq_global_intensity = 255;
    statdev_id_init();
    queueSDV_init();
    return TRUE;
}

void statdev_intensity_init() {
    WORD highest = 0;
    SDVIDX index = NULL_SDVIDX;
    OBJIDX port = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &port)) {
        statdev_lockw sdv(index);
        if (sdv && sdv->intensity > highest)
            highest = sdv->intensity;
    }
    koq_global_intensity = highest == 0xFFFF ? 0 : highest;
}

// ---- Front-panel reports ----

void statdev_uip_report(SDVIDX statdev_index, const char *port_name) {
    SDTYPE type;
    WORD model;
    DWORD ipaddress;
    WORD ipport;
    {
        statdev_lockr sdv(statdev_index);
        if (!sdv)
            return;
        type = static_cast<SDTYPE>(sdv->type);
        model = sdv->model;
        ipaddress = sdv->ipaddress;
        ipport = sdv->ipport;
    }
    if (type >= _SD_KOQ_MAXTYPE || !type_is_network(model))
        return;
    if (!statdev_lookup[type].uip_report) {
        dbg_printf("\nStatus device type %s not reported to UIP ", statdev_get_type_name(type));
        report_error(ERR_INFO, "networked status device not reported to UIP");
        return;
    }
    if (ipaddress == 0 || ipaddress == 0xFFFFFFFF) {
        report_error(ERR_SOFTWARE, "networked status device missing ipaddress ");
        return;
    }
    if (ipport == 0) {
        ipport = comm_get_device_ipport(model, statdev_index);
        if (ipport == 0) {
            report_error(ERR_SOFTWARE, "networked status device missing ip port ");
            return;
        }
    }
    const DWORD values[6] = {model, statdev_index, ipaddress, ipaddress, ipport, ipport};
    statdev_record_hooks.uip_data_event(0, UIPDEVT_NEW_IPPORT, __LINE__, port_name, nullptr, 6,
                                        values);
}

void statdev_set_uip_property(const char *, SDVIDX statdev_index, SDTYPE type, DWORD ipaddress) {
    if (type >= _SD_KOQ_MAXTYPE)
        return;
    const STATDEV_LOOKUP &lookup = statdev_lookup[type];
    WORD model = lookup.model;
    if (model == 0xFFFF || !type_is_network(model) || !lookup.uip_report)
        return;
    const char *default_name = lookup.default_port_name ? lookup.default_port_name : "";
    char port_name[STATDEV_NAME_SIZE] = "";
    if (model == RM_DEV5911E || model == RM_VGPIDEV || model == RM_DEV5911T) {
        strncopy_d(port_name, default_name, sizeof port_name - 1, 0, strlen(default_name) + 1);
    } else if (!comm_device_portname(model, statdev_index, port_name, sizeof port_name,
                                     default_name) ||
               port_name[0] == 0) {
        char socket_name[STATDEV_NAME_SIZE];
        statdev_name_extract(statdev_index, socket_name, sizeof socket_name, port_name,
                             sizeof port_name, default_name);
    }
    const DWORD values[6] = {
        model, statdev_index, ipaddress, ipaddress, comm_get_device_ipport(model, statdev_index),
        0};
    statdev_record_hooks.uip_data_event(0, UIPDEVT_NEW_IPPORT, __LINE__, port_name, nullptr, 6,
                                        values);
}
