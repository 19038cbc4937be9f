// Router definition records: "DR" creates a router with its device, changes one in place or
// deletes it; "PRR" sets a router's name-migration styles and its creation and non-volatile
// flags; the default router "_PREDEF" is built from a "DR" body at the end of start-up.
// Bodies come from files, consoles, peers and the web: every field is read within the record's
// content length and a body that ends early is refused whole.
#include "router/rdef.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/cfgstore.h"
#include "cfg/recrun.h"
#include "comm/commvar.h"
#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "exec/report.h"
#include "hashtbl/hashcfg.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "router/ionames.h"
#include "router/lists.h"
#include "router/xpt.h"
#include "router/xptstore.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {

constexpr int FLAG_MESSAGE_PROCESS = 1; // debug flag 1, "message process"
constexpr WORD DR_FIXED_LENGTH = 26;    // unit, port, two addresses, model, two counts
constexpr WORD ROUTER_NAME_MAX = ROUTER_NAME_SIZE - 1;
constexpr WORD ROUTER_FORMAT_MAX = ROUTER_FORMAT_SIZE - 1;
constexpr WORD MODEL_REMOTE_PANEL_BUS = RM_QRRPP; // 32: its routers are virtual
constexpr WORD MODEL_MVS8000 = RM_MVS8000;        // 28: its port format is its own

// A "DR" body split into its fields.
struct dr_record {
    char unit_digit, port_digit;
    WORD unit;
    PPORT port_field; // the port digit's value; 0xFFFF when it is not a hex digit
    DWORD address1, address2;
    WORD model;
    WORD num_input, num_output;
    char name[ROUTER_NAME_SIZE];
    char format[ROUTER_FORMAT_SIZE];
    WORD length; // the body up to and including the format's terminator
};

// A base-56 digit as the records write a unit number (the helper also reads a-f as 10-15).
BOOL unit_digit_ok(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A hex field of exactly length digits: a NUL or any other character in it refuses it (the
// general conversion stops early at a NUL, which would let a field end short).
BOOL hex_field(const char *text, WORD length, DWORD *value) {
    *value = 0;
    for (WORD i = 0; i < length; i++) {
        int digit = hex_value(text[i]);
        if (digit < 0)
            return FALSE;
        *value = (*value << 4) | static_cast<DWORD>(digit);
    }
    return TRUE;
}

// Splits a "DR" body; FALSE (the record refused) when a field is missing or not a number, the
// fixed part does not fill its 26 characters, the name has no terminator inside the content, is
// empty or holds a control byte, or the name or format would not fit whole.
BOOL dr_parse(const char *body, WORD content_length, dr_record *r) {
    if (!body || content_length < DR_FIXED_LENGTH + 2)
        return cfg_record_refuse("Router record too short");
    // The name is read at a fixed offset: a fixed part that ends early would shift it.
    if (memchr(body, 0, DR_FIXED_LENGTH))
        return cfg_record_refuse("Router record: fixed part shorter than 26 characters");
    DWORD model = 0, num_input = 0, num_output = 0;
    if (!unit_digit_ok(body[0]))
        return cfg_record_refuse("Router record: bad unit digit");
    if (!hex_field(body + 2, 8, &r->address1) || !hex_field(body + 10, 8, &r->address2))
        return cfg_record_refuse("Router record: bad number for an address");
    if (!hex_field(body + 18, 2, &model))
        return cfg_record_refuse("Router record: bad number for the model");
    if (!hex_field(body + 20, 3, &num_input) || !hex_field(body + 23, 3, &num_output))
        return cfg_record_refuse("Router record: bad number for a count");
    if (model >= max_device_model)
        return cfg_record_refuse("Router record: model out of range");
    r->unit_digit = body[0];
    r->port_digit = body[1];
    r->unit = ascii_faux_hex_to_int(body, 1);
    int port = hex_value(body[1]);
    r->port_field = port < 0 ? 0xFFFF : static_cast<PPORT>(port);
    r->model = static_cast<WORD>(model);
    r->num_input = static_cast<WORD>(num_input);
    r->num_output = static_cast<WORD>(num_output);

    WORD at = DR_FIXED_LENGTH;
    WORD name_length = strlen_d(body + at, 0, content_length - at);
    if (at + name_length >= content_length)
        return cfg_record_refuse("Router record: name not terminated");
    if (name_length > ROUTER_NAME_MAX)
        return cfg_record_refuse("Router name too long: more than 20 characters");
    if (name_length == 0)
        return cfg_record_refuse("Router record: no name after the 26-character fixed part");
    if (ionames::holds_control_byte(body + at))
        return cfg_record_refuse("Router record: name holds a control byte");
    strncopy_d(r->name, body + at, name_length, 0, content_length - at);
    at = static_cast<WORD>(at + name_length + 1);
    WORD format_length = strlen_d(body + at, 0, content_length - at);
    if (at + format_length >= content_length)
        return cfg_record_refuse("Router record: format not terminated");
    if (format_length > ROUTER_FORMAT_MAX)
        return cfg_record_refuse("Router record: format too long");
    strncopy_d(r->format, body + at, format_length, 0, content_length - at);
    r->length = static_cast<WORD>(at + format_length + 1);
    return TRUE;
}

BOOL flag_message_process() {
    return debug_flag[FLAG_MESSAGE_PROCESS];
}

BOOL model_is_virtual_device(WORD model) {
    return model == RM_USERDEF || model == RM_DEFAULT;
}

void gpi_event(BOOL create, PPORT port, WORD model, WORD unit) {
    router_hooks.gpiport_event(GPIPEVT_DR, create, port, model, unit, 0);
}

void ipport_event(WORD type, const char *name, WORD model, MEMIDX router, const dr_record &r,
                  WORD ipport1, WORD ipport2) {
    const DWORD values[6] = {model, router, r.address1, r.address2, ipport1, ipport2};
    router_hooks.uip_data_event(0, type, __LINE__, name, nullptr, 6, values);
}

// Forgets the stored "DR" record of the body's router. The store finds it by the key its own
// key rule makes of the body, the same key it was stored under.
void stored_record_delete(const char *body, const dr_record &r) {
    cfg_delete(MSGTYPE_DR, body, r.length);
}

// Gives up a router whose set-up failed after its record may have been stored. A record being
// loaded from the files stays in them: their own load never changes them.
BOOL creation_failed(const char *body, const dr_record &r, WORD source, MEMIDX router, int step) {
    if (source != MSRC_FILE)
        stored_record_delete(body, r);
    dbg_printf("\nrd: %s-%d", r.name, step);
    if (router != NULL_MEMIDX) {
        router_destroy(router);
        if (default_router_index == router)
            default_router_index = NULL_MEMIDX;
    }
    // A driver that refused the device has said why; one that only failed has not.
    if (!cfg_record_refused())
        return cfg_record_refuse("the device could not be set up");
    return FALSE;
}

void record_store(WORD mtype, char *body, WORD length, WORD source) {
    cfg_store(mtype, body, length, source);
}

BOOL finish(MEMIDX router, const dr_record &r, PPORT port) {
    router_xpt_store_setup(router);
    router_xpt_retrieve(router);
    gpi_event(TRUE, port, r.model, r.unit);
    return TRUE;
}

// A "DR" record with no inputs or no outputs: the router of that name goes, with its device.
BOOL dr_delete(const char *body, const dr_record &r, PPORT port) {
    MEMIDX router = NULL_MEMIDX;
    WORD model = r.model;
    WORD ipport1 = 0, ipport2 = 0;
    BOOL ours = r.unit == my_interface_no;
    if (find_router_index(r.name, &router)) {
        char address[ROUTER_ADDR_SIZE] = "";
        get_router_address(address, sizeof address, router);
        dbg_printf("\nrouter remove3 %s,%s: ", r.name, address);
        BOOL was_remote = FALSE;
        {
            router_lock lock;
            if (const ROUTER *rec = router_record(router)) {
                model = rec->model;
                port = rec->port;
                was_remote = (rec->flags & RF_REMOTE) != 0;
            }
        }
        if (model != 0 && ours)
            router_get_ipport(model, router, r.format, &ipport1, &ipport2);
        gpi_event(FALSE, port, model, r.unit);
        stored_record_delete(body, r);
        // A peer unit's router never had a device here.
        if (!was_remote)
            __comm_device_remove(NULL_SDVIDX, router, port, model, __FILE__, __LINE__);
        router_destroy(router);
        if (default_router_index == router)
            default_router_index = NULL_MEMIDX;
    } else if (model != 0 && ours) {
        router_get_ipport(model, NULL_MEMIDX, r.format, &ipport1, &ipport2);
    }
    if (model != 0 && ours)
        ipport_event(UIPDEVT_DEL_IPPORT, r.name, model, router, r, ipport1, ipport2);
    return TRUE;
}

// Takes a slot and enters the router under the lock, so that a name is found or created once.
// NULL_MEMIDX when there is no slot (the record refused); *refused when an index refused an
// entry (the caller gives the router up outside the lock: that takes the record store's locks).
MEMIDX dr_new_router(const dr_record &r, const char *address, PPORT port, BOOL remote,
                     BOOL *refused) {
    router_lock lock;
    *refused = FALSE;
    MEMIDX router = array_element_assign(atp_router);
    if (router == NULL_MEMIDX) {
        cfg_record_refuse("no router slot left");
        return NULL_MEMIDX;
    }
    clear_router(router);
    if (!raddr_insert(ht_raddr, address, router) ||
        !rname_insert(ht_router_names, r.name, router)) {
        *refused = TRUE;
        return router;
    }
    WORD num_output = r.num_output > MAX_ROUTER_OUTPUTS ? MAX_ROUTER_OUTPUTS : r.num_output;
    WORD num_input = r.num_input > MAX_ROUTER_INPUTS ? MAX_ROUTER_INPUTS : r.num_input;
    router_setup(router, num_output, num_input, r.model, r.unit, port, r.address1, r.address2,
                 remote, r.name[0] == '*', r.name[0] == '$', TRUE, remote ? "" : r.format);
    return router;
}

BOOL dr_create(char *body, WORD *length, WORD source, const dr_record &r, const char *address,
               PPORT port, BOOL remote) {
    const char *format = remote ? "" : r.format;
    BOOL refused = FALSE;
    MEMIDX router = dr_new_router(r, address, port, remote, &refused);
    if (router == NULL_MEMIDX)
        return FALSE;
    if (refused) {
        cfg_record_refuse("the router index is full");
        return creation_failed(body, r, source, router, __LINE__);
    }
    WORD ipport1 = 0, ipport2 = 0;
    if (r.model != 0 && !remote) {
        router_get_ipport(r.model, router, format, &ipport1, &ipport2);
        if (!comm_device_router_server_model(r.model))
            ipport_event(UIPDEVT_NEW_IPPORT, r.name, r.model, router, r, ipport1, ipport2);
    }
    router_prefs_store(r.name);
    if (comm_network_router2(r.model))
        router_get_ipport(r.model, router, format, &ipport1, &ipport2);
    // A device that could not be set up (its driver says why) leaves no router and no record.
    if (!comm_device_setup(r.unit, port, r.address1, r.address2, ipport1, ipport2, r.model,
                           NULL_MEMIDX, format, router, FALSE))
        return creation_failed(body, r, source, router, __LINE__);
    // Stored once the router stands: a refused record leaves nothing behind.
    if (length)
        record_store(MSGTYPE_DR, body, r.length, source);
    return finish(router, r, port);
}

BOOL dr_change(char *body, WORD *length, WORD source, const dr_record &r, const char *address,
               PPORT port, BOOL remote, MEMIDX router) {
    const char *format = remote ? "" : r.format;
    char old_address[ROUTER_ADDR_SIZE] = "";
    get_router_address(old_address, sizeof old_address, router);
    BOOL address_change = strcmp(old_address, address) != 0;
    BOOL was_remote = FALSE;
    if (address_change) {
        dbg_printf("\naddress change %s->%s", old_address, address);
        was_remote = ascii_faux_hex_to_int(old_address, 1) != my_interface_no;
    }
    WORD old_model = 0, old_interface = NO_INTERFACE;
    PPORT old_port = NO_ROUTER_PORT;
    BOOL old_remote = FALSE;
    {
        router_lock lock;
        if (!router_in_use(router))
            return cfg_record_refuse("the router was deleted meanwhile");
        raddr_delete_by_index(ht_raddr, router);
        if (!raddr_insert(ht_raddr, address, router)) {
            // Refused whole: the router keeps the address it had.
            if (old_address[0])
                raddr_insert(ht_raddr, old_address, router);
            return cfg_record_refuse("Router address not kept");
        }
        const ROUTER *rec = router_record(router);
        old_model = rec->model;
        old_port = rec->port;
        old_interface = rec->interface_no;
        old_remote = (rec->flags & RF_REMOTE) != 0;
    }
    BOOL model_change = router_model_change(router, port, r.model, was_remote, remote);
    BOOL unit_change = old_interface != r.unit;
    BOOL format_change = FALSE;
    if (!model_is_virtual_device(r.model) && comm_hardware_serial(r.model))
        format_change =
            router_format_change(r.model, _get_logical_port(r.model, port, FALSE), router, format);
    BOOL change = router_change(router, MAX_ROUTER_OUTPUTS, MAX_ROUTER_INPUTS, r.model, port,
                                remote, TRUE, r.name, format, r.unit);
    if ((change || address_change || format_change) && length) {
        dbg_printf("\nStoring router change %s", r.name);
        record_store(MSGTYPE_DR, body, r.length, source);
    }
    BOOL moved = model_change || address_change;
    // A peer unit's router had no device here to remove.
    if ((moved || (unit_change && remote)) && !model_is_virtual_device(old_model) && !old_remote) {
        dbg_printf("\ndevice remove2 %s,%s: model change %d port %d->%d type %d->%d address "
                   "%s->%s",
                   r.name, address, model_change, old_port, port, old_model, r.model, old_address,
                   address);
        __comm_device_remove(NULL_SDVIDX, router, old_port, old_model, __FILE__, __LINE__);
    }
    router_prefs_store(r.name);
    BOOL setup = moved || (unit_change && !remote);
    // A router only named so far (its record deleted while a display still names it) is set up
    // here as dr_create sets up a new one: a driver that takes its far end's port from the
    // set-up (a virtual COM bridge) must not be given none.
    WORD setup_port1 = 0, setup_port2 = 0;
    if (setup && !remote)
        router_get_ipport(r.model, router, format, &setup_port1, &setup_port2);
    if (setup && !model_is_virtual_device(r.model) &&
        !comm_device_setup(r.unit, port, r.address1, r.address2, setup_port1, setup_port2, r.model,
                           old_model, format, router, FALSE))
        return creation_failed(body, r, source, router, __LINE__);
    if (setup)
        router_output_init(router);
    if ((comm_hardware_tcpip(r.model) || comm_hardware_vcomm(r.model)) && !remote) {
        WORD ipport1 = 0, ipport2 = 0;
        router_get_ipport(r.model, router, format, &ipport1, &ipport2);
        ipport_event(UIPDEVT_NEW_IPPORT, r.name, r.model, router, r, ipport1, ipport2);
    }
    return finish(router, r, port);
}

// The record types that belong to a router by the router name their key begins with, in the
// order the start-up load runs them: the router's own styles, its inputs and outputs (before
// anything that names one would make it under another name), then what names or controls them.
constexpr WORD ROUTER_CHILD_TYPES[] = {MSGTYPE_PRR, MSGTYPE_RI, MSGTYPE_RO,  MSGTYPE_OC,
                                       MSGTYPE_DN,  MSGTYPE_SN, MSGTYPE_LDN, MSGTYPE_LSN,
                                       MSGTYPE_PRI, MSGTYPE_PRO};

// The stored records of the router's name (their keys begin with it) of one type, as key slots;
// a record under two keys (an input's primary and secondary names) once. A key of a record not
// written yet, or marked for deletion, is passed over.
std::vector<std::string> stored_child_keys(WORD mtype, const char *name) {
    std::vector<std::string> keys;
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    if (row.ht == NULL_HASH_HDL || !row.cfg_file)
        return keys;
    size_t name_length = strlen(name);
    std::vector<WORD> slots;
    rws_lock(&cfg_hash_rws);
    HASHSCAN_WKSPC walk = {};
    char key[CFG_NAME_SIZE + 1] = {};
    RECORD_INFO_TAG info[2] = {};
    for (BOOL first = TRUE;
         hash_cfg_scan2(first ? row.ht : NULL_HASH_HDL, &walk, key, CFG_NAME_SIZE, info);
         first = FALSE) {
        WORD slot = info[0].record_no;
        if (memcmp(key, name, name_length) == 0 && key[name_length] == 0 && slot != 0xFFFF &&
            info[0].display != 0xFFFF &&
            std::find(slots.begin(), slots.end(), slot) == slots.end()) {
            slots.push_back(slot);
            keys.emplace_back(key, CFG_NAME_SIZE);
        }
        memset(key, 0, sizeof key);
    }
    rws_unlock(&cfg_hash_rws);
    return keys;
}

// A router made by its record takes what is stored for it, as a start would give it: its
// inputs, outputs, controls and names, each record run again from the store as the load runs
// it (nothing written again). The load itself runs them in its own order.
void router_stored_children_run(const char *name) {
    if (cfg_file_startup)
        return;
    for (WORD mtype : ROUTER_CHILD_TYPES) {
        for (const std::string &key : stored_child_keys(mtype, name)) {
            char index[CFG_MESSAGE_BUFFER] = {};
            memcpy(index, key.data(), key.size());
            char text[CFG_MESSAGE_BUFFER + 1] = {};
            if (!cfg_read(mtype, index, text, CFG_MESSAGE_BUFFER))
                continue; // marked for deletion, or not written yet
            WORD length = static_cast<WORD>(cfg_message_length(mtype));
            cfgsave_message_execute(mtype, text, length, MSRC_FILE);
        }
    }
}

} // namespace

BOOL router_create(char *message, WORD *length, WORD content_length, WORD source, WORD) {
    dbg_printf("\nRouter create %.*s",
               message ? static_cast<int>(strlen_d(message, 0, content_length)) : 0,
               message ? message : "");
    dr_record r = {};
    BOOL parsed = dr_parse(message, content_length, &r);
    if (parsed && length)
        *length = r.length;
    if (!flag_message_process())
        return TRUE;
    if (!parsed)
        return FALSE;
    PPORT port = comm_device_port_translate(r.port_field, r.model, r.name);
    BOOL ours = r.unit == my_interface_no;
    BOOL remote = !ours && !comm_network_connected_router(r.model, r.name, NULL_MEMIDX, TRUE, ours);
    BOOL del = r.num_output == 0 || r.num_input == 0;
    // A networked router's port is read here, where the record comes: a port that is not one
    // would otherwise leave the device on the row's default port, where another may listen.
    // A record that deletes the router needs none.
    if (!del && comm_network_router2(r.model)) {
        router_format_ports given = router_format_ports_read(r.format);
        if (!given.valid) {
            char reason[96];
            MySnprintf(reason, sizeof reason,
                       "router %s: the port \"%s\" is not a number from 1 to 65535", r.name,
                       given.bad);
            return cfg_record_refuse(reason);
        }
    }

    // unit digit, port digit, then the device addresses, or the name for a router without a
    // device of this unit
    char address[ROUTER_ADDR_SIZE];
    if (r.model != 0 && !remote)
        MySnprintf(address, sizeof address, "%c%c%.16s", r.unit_digit, r.port_digit, message + 2);
    else
        MySnprintf(address, sizeof address, "%c%c%.16s", r.unit_digit, r.port_digit, r.name);

    if (del)
        return dr_delete(message, r, port);
    MEMIDX router = NULL_MEMIDX;
    BOOL made = TRUE;
    BOOL done = FALSE;
    if (find_router_index(r.name, &router)) {
        // A router only named so far (by an expression, a driver or a child record) is made by
        // its first record as much as a new one.
        made = router_is_implicit(router);
        done = dr_change(message, length, source, r, address, port, remote, router);
    } else {
        done = dr_create(message, length, source, r, address, port, remote);
    }
    if (done && made)
        router_stored_children_run(r.name);
    return done;
}

BOOL router_change(MEMIDX router, WORD num_output, WORD num_input, WORD model, PPORT port,
                   BOOL remote, BOOL explicit_setup, const char *name, const char *format,
                   WORD interface_no) {
    router_lock lock;
    char old_name[ROUTER_NAME_SIZE] = "";
    ROUTER *r = router_record(router);
    if (!r || get_router_name(old_name, sizeof old_name, router) == 0) {
        dbg_printf("\nrouter_change: name of idx %d not found", router);
        return TRUE;
    }
    format = format ? format : "";
    name = name ? name : "";
    BOOL change = TRUE;
    if (r->num_output != num_output)
        dbg_printf("\nrouter_change numout %d->%d ", r->num_output, num_output);
    else if (r->num_input != num_input)
        ;
    else if (r->port != port)
        dbg_printf("\nrouter_change port %d->%d ", r->port, port);
    else if (r->model != model)
        dbg_printf("\nrouter_change model %d->%d", r->model, model);
    else if (strncmp(r->format, format, ROUTER_FORMAT_MAX) != 0)
        dbg_printf("\nrouter_change fmt [%s]->[%s]", r->format, format);
    else if (strcmp(old_name, name) != 0)
        dbg_printf("\nrouter_change name [%s]->[%s]", old_name, name);
    else if (r->interface_no != interface_no)
        dbg_printf("\nrouter_change interface %d->%d", r->interface_no, interface_no);
    else
        change = FALSE;
    r->port = port;
    r->model = model;
    r->num_output = num_output;
    r->num_input = num_input;
    r->interface_no = interface_no;
    MySnprintf(r->format, sizeof r->format, "%.14s", format);
    if (remote)
        r->flags |= RF_REMOTE;
    else
        r->flags &= ~RF_REMOTE;
    if (explicit_setup) {
        r->flags &= ~RF_IMPLICIT;
        r->flags |= RF_EXPLICIT;
    } else if (!(r->flags & RF_EXPLICIT)) {
        r->flags |= RF_IMPLICIT;
    }
    router_hooks.gblnet_event(GBLEVT_ROUTER_UPDATE, router, NULL_MEMIDX);
    return change;
}

BOOL router_format_change(WORD model, LPORT logical_port, MEMIDX router, const char *format) {
    if (model == RM_USERDEF || model == MODEL_MVS8000 || model == MODEL_REMOTE_PANEL_BUS ||
        !comm_hardware_serial(model) || !format || !format[0])
        return FALSE;
    {
        router_lock lock;
        ROUTER *r = router_record(router);
        if (!r || strncmp(r->format, format, ROUTER_FORMAT_MAX) == 0)
            return FALSE;
        dbg_printf("\nrouter_change fmt [%s]->[%s]", r->format, format);
        MySnprintf(r->format, sizeof r->format, "%.14s", format);
    }
    // The port layer takes its own locks: not under the model's.
    comm_port_format(logical_port, model, format);
    return TRUE;
}

BOOL router_model_change(MEMIDX router, PPORT port, WORD model, BOOL was_remote, BOOL is_remote) {
    router_lock lock;
    const ROUTER *r = router_record(router);
    if (!r)
        return FALSE;
    if (r->port != port)
        return !(was_remote && is_remote);
    return r->model != model || ((r->flags & RF_REMOTE) != 0) != (is_remote != FALSE);
}

BOOL router_name_migrate(char *message, WORD *length, WORD content_length, WORD source, WORD) {
    if (!flag_message_process())
        return TRUE;
    if (!message || content_length < 3)
        return cfg_record_refuse("Migration record too short");
    WORD name_length = strlen_d(message + 2, 0, content_length - 2);
    if (2 + name_length >= content_length)
        return cfg_record_refuse("Migration record: name not terminated");
    if (name_length > ROUTER_NAME_MAX)
        return cfg_record_refuse("Migration record: router name longer than 20 characters");
    if (name_length == 0)
        return cfg_record_refuse("Migration record: no router name");
    char name[ROUTER_NAME_SIZE];
    strncopy_d(name, message + 2, name_length, 0, content_length - 2);
    if (ionames::holds_control_byte(name))
        return cfg_record_refuse("Migration record: name holds a control byte");
    BOOL version2 = message[0] == '2';
    WORD at = static_cast<WORD>(2 + name_length + 1);
    WORD body_length = static_cast<WORD>(at + (version2 ? 5 : 2));
    if (body_length > content_length)
        return cfg_record_refuse("Migration record too short");
    const char *styles = message + at;
    if (styles[0] < '0' || styles[0] > '9' || styles[1] < '0' || styles[1] > '9')
        return cfg_record_refuse("Migration record: bad style");
    MEMIDX router = NULL_MEMIDX;
    // A start loads the routers before their migration records: one whose router is not
    // there has nothing to set, now or at the next start.
    if (!find_router_index(name, &router))
        return cfg_record_refuse("no such router");
    if (length)
        *length = body_length;
    {
        router_lock lock;
        ROUTER *r = router_record(router);
        if (!r)
            return cfg_record_refuse("the router was deleted meanwhile");
        r->migrate[0] = static_cast<WORD>(styles[0] - '0');
        r->migrate[1] = static_cast<WORD>(styles[1] - '0');
        if (version2) {
            r->flags &= ~(RF_CREATE_I | RF_CREATE_O | RF_STORE_XPT);
            if (styles[2] == '1')
                r->flags |= RF_CREATE_I;
            if (styles[3] == '1')
                r->flags |= RF_CREATE_O;
            if (styles[4] == '1')
                r->flags |= RF_STORE_XPT;
        }
    }
    if (version2)
        router_xpt_store_setup(router);
    record_store(MSGTYPE_PRR, message, body_length, source);
    BOOL migrate = styles[0] != '0' || styles[1] != '0';
    router_hooks.trace_and_migrate_event(router, migrate ? 1 : 2);
    return TRUE;
}

void router_default_setup() {
    if (default_router_index != NULL_MEMIDX)
        return;
    // A record that defined the default router already stands.
    MEMIDX router = NULL_MEMIDX;
    if (find_router_index(default_router_name, &router) && !router_is_implicit(router)) {
        default_router_index = router;
        return;
    }
    char body[64];
    int n = MySnprintf(body, sizeof body, "%c%d%016lx%02x%03x%03x%s%c",
                       get_faux_hex_char(my_interface_no), 0, 0UL, RM_DEFAULT, 256, 256,
                       default_router_name, '\0');
    router_create(body, nullptr, static_cast<WORD>(n + 1), MSRC_FILE, 255);
    if (find_router_index(default_router_name, &router))
        default_router_index = router;
}
