// The web view of the device ports: one status channel per device port, named by its socket
// name, and one entry per port name counting its channels. The device ports make the channels,
// the link monitor binds its links to them and reports their run state ("CX" to every page); a
// page asks for every definition ("CD"). One lock makes each set-up or removal whole over the
// two object types; it is never held while the link monitor is asked or a message sent.
#include "web/webcomm.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "comm/devsetup.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/object.h"
#include "net/net.h"
#include "router/lists.h"
#include "router/router.h"
#include "statdev/address.h"
#include "statdev/names.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "web/api/wapi_dispatch.h"
#include "web/websocket.h"

void (*webcomm_sendall)(const BYTE *message, WORD length) = wapi_device_update_sendall;

namespace {

constexpr int DEBUG_WAPI = 0x59;
constexpr WORD MESSAGE_SIZE = 512;
constexpr WORD MODEL_ZEBNODE = RM_ZEBNODE;

OBTHDL obt_webcomm_port_name = NULL_OBTHDL;
OBTHDL obt_webcomm_socket_name = NULL_OBTHDL;
std::mutex webcomm_lock;

// Where each connection's definition walk stands: the position it asked for last and its
// channel, so that the walk goes on from there.
struct WALK {
    WORD position;
    OBJIDX channel;
};
WALK walks[MAX_WEBSOCKET];

bool given(DWORD address) {
    return address != 0 && address != 0xFFFFFFFF;
}

bool serial(WORD model) {
    return model < max_device_model && comm_hardware_serial(model);
}

// Copies text into buffer up to the first of the stop characters; FALSE when it does not fit.
bool copy_until(char *buffer, size_t size, const char *text, const char *stops) {
    size_t n = strcspn(text, stops);
    if (n >= size)
        return false;
    memcpy(buffer, text, n);
    buffer[n] = 0;
    return true;
}

// The port name of a socket name, as pages show it: up to its first ':' and before any '.',
// every byte of 0x80 or above as '?'.
void shown_port_name(char *buffer, size_t size, const char *socket_name) {
    if (!copy_until(buffer, size, socket_name, ":."))
        buffer[0] = 0;
    for (char *p = buffer; *p; p++)
        if (static_cast<BYTE>(*p) >= 0x80)
            *p = '?';
}

bool types_made() {
    return obt_webcomm_port_name != NULL_OBTHDL && obt_webcomm_socket_name != NULL_OBTHDL;
}

WORD device_class(WORD model) {
    switch (model) {
    case RM_USERDEF:
        return 3;
    case RM_QRRPP:
        return 10;
    case RM_DIO5910A:
    case RM_DEV5911E:
    case RM_DIO5911E:
    case RM_DEV5911T:
    case RM_DIO5911T:
        return 8;
    case RM_DIO5910V:
    case RM_VGPIDEV:
    case RM_VGPIOUT:
        return 9;
    default:
        break;
    }
    if (model < max_device_model && comm_device_type_router(model))
        return comm_switcher(model) ? 1 : 2;
    if (model < max_device_model && comm_device_type_statdev(model))
        return 4;
    return 255;
}

WORD communication_class(WORD model, DWORD pport) {
    if (model == RM_USERDEF)
        return 1;
    if (serial(model))
        return pport <= 1 ? 1 : pport <= 12 ? 2 : 0;
    if (model < max_device_model && comm_device_type_udp(model))
        return 10;
    if (model < max_device_model && comm_device_type_server(model))
        return 8;
    return 9;
}

WORD model_flags(WORD model) {
    if (model >= max_device_model)
        return 0;
    return static_cast<WORD>(
        (comm_device_should_rx(model) ? 1 : 0) | (comm_device_should_tx(model) ? 2 : 0) |
        (comm_device_might_not_rx(model) ? 4 : 0) | (comm_device_might_not_tx(model) ? 8 : 0));
}

// The changeover's word on this unit: 1 unless it is the inactive partner of a pair.
WORD changeover_flag() {
    return xover_local_active(ZEBNET_MAX_NODES) ? 1 : 2;
}

// The channel's socket name; FALSE when there is no such channel.
bool socket_name_of(OBJIDX channel, char *buffer, WORD size) {
    return types_made() && channel != NULL_OBJIDX &&
           object_valid(obt_webcomm_socket_name, channel) &&
           object_name_get(obt_webcomm_socket_name, channel, buffer, size) > 0;
}

// Under webcomm_lock: the channel's socket record, object-locked (the caller unlocks it), with
// its socket name in socket; nullptr, nothing left locked, when the channel has none.
WEBCOM_STRUCT *lock_socket_record(WORD channel, char *socket, WORD size) {
    if (!socket_name_of(channel, socket, size))
        return nullptr;
    auto *r = static_cast<WEBCOM_STRUCT *>(object_lock(obt_webcomm_socket_name, channel));
    if (!r)
        object_unlock(obt_webcomm_socket_name);
    return r;
}

// Appends to a message of MESSAGE_SIZE bytes; a part that does not fit is cut by the bounded
// formatter (with its report).
struct Message {
    BYTE bytes[MESSAGE_SIZE];
    WORD at = 0;
    template <typename... A> void add(const char *format, A... args) {
        if (at >= sizeof bytes - 1)
            return;
        int n =
            MySnprintf(reinterpret_cast<char *>(bytes) + at, sizeof bytes - at, format, args...);
        if (n > 0)
            at = static_cast<WORD>(std::min<int>(at + n, sizeof bytes - 1));
    }
};

// The addresses of a definition (field 13).
void add_addresses(Message &m, const WEBCOM_STRUCT &r, bool serial_model) {
    bool first = serial_model || given(r.address1) || r.ipport != 0;
    bool second = given(r.address2);
    if (!first && !second) {
        m.add("%c", 0);
        return;
    }
    for (int i = 0; i < 2; i++) {
        if (!(i == 0 ? first : second))
            continue;
        DWORD address = i == 0 ? r.address1 : r.address2;
        if (serial_model) {
            PPORT pport = static_cast<PPORT>(address);
            char name[16];
            comm_serial_pport_name(name, sizeof name, pport);
            const char *format = pport < COMM_ASYNC_FORMAT_SLOTS ? r.format : "";
            m.add("%02x%.*s%c%s%c", static_cast<unsigned>(address),
                  static_cast<int>(WEBCOMM_FORMAT_SIZE - 1), format, 0, name, 0);
        } else {
            char dotted[20];
            show_ip_address(dotted, sizeof dotted, given(address) ? address : 0);
            m.add("%s%c%u%c", dotted, 0, static_cast<unsigned>(r.ipport), 0);
        }
    }
}

// The IP port a networked router's driver talks on: the one its set-up resolves from the
// router's format (its variables, else the model's), not the model's default alone, so that
// the view names the port in use. Any other device keeps the port given.
WORD router_ipport_in_use(WORD model, DEVIDX device_index, WORD port) {
    if (model >= max_device_model || !comm_device_type_router(model) ||
        !comm_network_router2(model) || (device_index & 0xF7FF0000u))
        return port;
    MEMIDX router = static_cast<MEMIDX>(device_index & 0xFFFF);
    char format[ROUTER_FORMAT_SIZE] = "";
    get_router_comm_format(router, format, sizeof format);
    WORD main = 0, backup = 0;
    if (!router_get_ipport(model, router, format, &main, &backup) || main == 0)
        return port;
    return main;
}

// The channel following channel in creation order (NULL_OBJIDX: the first); NULL_OBJIDX at the
// end.
OBJIDX next_channel(OBJIDX channel) {
    if (!types_made())
        return NULL_OBJIDX;
    OBJIDX at = channel;
    WEBCOM_STRUCT r;
    return object_next2(obt_webcomm_socket_name, &at, &r) ? at : NULL_OBJIDX;
}

} // namespace

void webcomm_port_object_init(WEBCOM_STRUCT *r) {
    memset(r, 0, sizeof *r);
    r->port_name = NULL_OBJIDX;
    r->device_index = NULL_DEVIDX;
    r->instance = 0;
    r->address1 = r->address2 = 0xFFFFFFFF;
    r->ipport = 0;
    r->port_id = WEBCOMM_NO_PORT_ID;
    r->comled_hdl = 0xFFFF;
    r->format[0] = 0;
    r->status = 2;
    r->led_status = -1;
}

void webcomm_init() {
    std::lock_guard<std::mutex> hold(webcomm_lock);
    if (types_made())
        return;
    obt_webcomm_port_name =
        object_type_create(4, sizeof(WEBPORT_INSTANCE), WEBCOMM_NAME_SIZE, TRUE);
    obt_webcomm_socket_name =
        object_type_create(4, sizeof(WEBCOM_STRUCT), WEBCOMM_SOCKET_NAME_SIZE, TRUE);
    for (WALK &w : walks)
        w = {0xFFFF, NULL_OBJIDX};
    if (!types_made())
        report_error(ERR_SYSTEM, "Web: no room for the device-port view");
}

WORD webcomm_status_channel_setup(const char *port_name, const char *socket_name, WORD model,
                                  DEVIDX device_index, DWORD address1, DWORD address2, WORD ipport,
                                  WORD port_id, WORD comled_hdl, const char *format) {
    if (!types_made())
        return WEBCOMM_NO_CHANNEL;
    if (!port_name)
        port_name = "";
    if (!socket_name)
        socket_name = "";
    if (!port_name[0] && !socket_name[0])
        return WEBCOMM_NO_CHANNEL;
    char name[WEBCOMM_NAME_SIZE] = "";
    bool fits;
    if (port_name[0])
        fits = copy_until(name, sizeof name, port_name, ".");
    else if (const char *pair = strstr(socket_name, "::")) {
        size_t n = static_cast<size_t>(pair - socket_name);
        fits = n < sizeof name;
        if (fits) {
            memcpy(name, socket_name, n);
            name[n] = 0;
        }
    } else
        fits = copy_until(name, sizeof name, socket_name, ".");
    if (!fits) {
        report_error(ERR_WARNING, "webcom setup: port name too long, no channel");
        return WEBCOMM_NO_CHANNEL;
    }
    if (!name[0] && device_index != NULL_DEVIDX && model < max_device_model &&
        comm_device_type_statdev(model))
        statdev_get_name3(name, sizeof name, device_index);
    if (!name[0]) {
        if (debug_flag[DEBUG_WAPI])
            dbg_printf("\nwebcom setup: Could not add the empty port_name![model=%d,"
                       "device_index=%d]",
                       model, static_cast<int>(device_index));
        return WEBCOMM_NO_CHANNEL;
    }
    // A serial model's first address is its physical port, port 0 included.
    bool serial_model = serial(model);
    bool first = serial_model ? address1 < MAX_COMM_PORT : given(address1);
    if (!first && !given(address2) && model < max_device_model &&
        comm_device_index_is_valid(device_index, model, FALSE)) {
        DWORD a1 = 0, a2 = 0;
        WORD port = 0;
        if (comm_get_device_ipinfo(model, device_index, &a1, &a2, &port)) {
            address1 = a1;
            address2 = a2;
            if (ipport == 0)
                ipport = router_ipport_in_use(model, device_index, port);
            first = given(address1);
        }
    }
    if (!first && !given(address2) && ipport == 0)
        return WEBCOMM_NO_CHANNEL;
    char socket[WEBCOMM_SOCKET_NAME_SIZE];
    if (MySnprintf(socket, sizeof socket, "%s:%x:%x", name, model,
                   static_cast<unsigned>(device_index)) >= static_cast<int>(sizeof socket) - 1)
        return WEBCOMM_NO_CHANNEL;

    WEBCOM_STRUCT r;
    webcomm_port_object_init(&r);
    std::lock_guard<std::mutex> hold(webcomm_lock);
    WEBPORT_INSTANCE entry{};
    OBJIDX entry_index = object_find2(obt_webcomm_port_name, name, &entry);
    WEBCOM_STRUCT old;
    OBJIDX channel = object_find2(obt_webcomm_socket_name, socket, &old);
    if (entry_index == NULL_OBJIDX) {
        entry = {1, 1};
        r.instance = 1;
    } else if (channel == NULL_OBJIDX) {
        entry.usage++;
        entry.instance++;
        r.instance = entry.instance;
    } else {
        r.instance = entry.instance;
        comled_hdl = old.comled_hdl;
    }
    if (entry_index == NULL_OBJIDX) {
        entry_index = object_create2(obt_webcomm_port_name, name, &entry);
        if (entry_index == NULL_OBJIDX) {
            report_error(ERR_WARNING, "webcom setup: no room for another port name");
            return WEBCOMM_NO_CHANNEL;
        }
    }
    r.model = model;
    r.port_name = entry_index;
    if (device_index != NULL_DEVIDX)
        r.device_index = device_index;
    r.address1 = first ? address1 : 0;
    r.address2 = given(address2) ? address2 : 0;
    if (ipport != 0)
        r.ipport = ipport;
    if (port_id < WEBCOMM_NO_PORT_ID)
        r.port_id = port_id;
    r.comled_hdl = comled_hdl;
    if (format)
        MySnprintf(r.format, sizeof r.format, "%.*s", static_cast<int>(sizeof r.format - 1),
                   format);
    if (channel == NULL_OBJIDX)
        channel = object_create2(obt_webcomm_socket_name, socket, &r);
    else
        object_write(obt_webcomm_socket_name, channel, &r, sizeof r, FALSE);
    if (channel == NULL_OBJIDX) {
        // The entry counted a channel that could not be made.
        if (entry.usage <= 1)
            object_delete_by_index(obt_webcomm_port_name, entry_index);
        report_error(ERR_WARNING, "webcom setup: no room for another channel");
        return WEBCOMM_NO_CHANNEL;
    }
    object_write(obt_webcomm_port_name, entry_index, &entry, sizeof entry, FALSE);
    return channel;
}

DEVIDX webcomm_get_device_index(const char *port_name, WORD model) {
    if (!types_made() || !port_name)
        return NULL_DEVIDX;
    std::lock_guard<std::mutex> hold(webcomm_lock);
    OBJIDX entry = object_find(obt_webcomm_port_name, port_name);
    if (entry == NULL_OBJIDX)
        return NULL_DEVIDX;
    DEVIDX found = NULL_DEVIDX;
    char best[WEBCOMM_SOCKET_NAME_SIZE] = "";
    OBJIDX at = NULL_OBJIDX;
    WEBCOM_STRUCT r;
    char socket[WEBCOMM_SOCKET_NAME_SIZE];
    while (object_next3(obt_webcomm_socket_name, &at, &r, socket, sizeof socket)) {
        if (r.port_name != entry || r.model != model || r.device_index == NULL_DEVIDX)
            continue;
        if (found == NULL_DEVIDX || strcmp(socket, best) < 0) {
            found = r.device_index;
            MySnprintf(best, sizeof best, "%s", socket);
        }
    }
    return found;
}

WORD webcomm_get_handle(const char *given_name, WORD model, DWORD device_index, WORD lport) {
    if (!types_made() || model >= max_device_model ||
        !comm_device_index_is_valid(device_index, model, FALSE))
        return WEBCOMM_NO_CHANNEL;
    if (!given_name)
        given_name = "";
    bool serial_model = serial(model);
    char name[WEBCOMM_NAME_SIZE] = "";
    if (serial_model && model != MODEL_ZEBNODE)
        comm_serial_pport_name(name, sizeof name, get_physical_port(model, lport));
    else if (strlen(given_name) < sizeof name)
        MySnprintf(name, sizeof name, "%s", given_name);
    DEVIDX index = device_index;
    if (model == MODEL_ZEBNODE) {
        index = webcomm_get_device_index(name, model);
    } else if (index == NULL_DEVIDX) {
        if (serial_model || comm_device_type_router(model)) {
            index = webcomm_get_device_index(name, model);
        } else if (comm_device_type_statdev(model)) {
            // The status devices answer 0xFFFF for a name they do not hold.
            index = statdev_find_index_by_name(name);
            if (index == 0xFFFF || index == NULL_DEVIDX)
                index = webcomm_get_device_index(name, model);
        }
    }
    if (index == NULL_DEVIDX)
        return WEBCOMM_NO_CHANNEL;
    if (model != MODEL_ZEBNODE && !serial_model) {
        char device_name[WEBCOMM_NAME_SIZE] = "";
        if (comm_get_device_name(model, index, device_name, sizeof device_name) == 0)
            return WEBCOMM_NO_CHANNEL;
        MySnprintf(name, sizeof name, "%s", device_name);
    }
    if (!name[0]) {
        if (!given_name[0] || strlen(given_name) >= sizeof name)
            return WEBCOMM_NO_CHANNEL;
        MySnprintf(name, sizeof name, "%s", given_name);
    }
    char socket[WEBCOMM_SOCKET_NAME_SIZE];
    MySnprintf(socket, sizeof socket, "%s:%x:%x", name, model, static_cast<unsigned>(index));
    return object_find(obt_webcomm_socket_name, socket);
}

void webcomm_set_comled_hdl(WORD channel, WORD comled_hdl) {
    if (!types_made() || channel == WEBCOMM_NO_CHANNEL)
        return;
    std::lock_guard<std::mutex> hold(webcomm_lock);
    if (!object_valid(obt_webcomm_socket_name, channel))
        return;
    auto *r = static_cast<WEBCOM_STRUCT *>(object_lock(obt_webcomm_socket_name, channel));
    if (r)
        r->comled_hdl = comled_hdl;
    object_unlock(obt_webcomm_socket_name);
}

void webcomm_status_channel_update(WORD channel, WORD link_state, WORD, WORD msg_flags,
                                   WORD status_flags) {
    if (channel == WEBCOMM_NO_CHANNEL || !types_made())
        return;
    Message m;
    char port[WEBCOMM_NAME_SIZE];
    {
        std::lock_guard<std::mutex> hold(webcomm_lock);
        char socket[WEBCOMM_SOCKET_NAME_SIZE];
        WEBCOM_STRUCT *r = lock_socket_record(channel, socket, sizeof socket);
        if (!r)
            return;
        shown_port_name(port, sizeof port, socket);
        WORD flags = static_cast<WORD>(msg_flags + changeover_flag());
        m.add("WE%c%02x%c%s%s%c", 0, 0, 0, "CX", "", 0);
        m.add("%s%c%02x%04x%02x", port, 0, r->instance & 0xFF, flags, 1);
        if (status_flags & 1)
            r->led_status = link_state;
        else
            link_state = static_cast<WORD>(r->led_status);
        object_unlock(obt_webcomm_socket_name);
        m.add("%04x%04x%s%c", link_state, status_flags, "", 0);
    }
    webcomm_sendall(m.bytes, m.at);
    if (msg_flags & WEBCOMM_MSG_REMOVE)
        webcomm_status_channel_remove(port, channel);
}

BOOL webcomm_status_channel_remove(const char *port_name, WORD channel) {
    if (!types_made() || !port_name)
        return FALSE;
    std::lock_guard<std::mutex> hold(webcomm_lock);
    WEBPORT_INSTANCE entry{};
    OBJIDX entry_index = object_find2(obt_webcomm_port_name, port_name, &entry);
    if (entry_index == NULL_OBJIDX)
        return FALSE;
    if (channel != WEBCOMM_NO_CHANNEL && object_valid(obt_webcomm_socket_name, channel)) {
        object_delete_by_index(obt_webcomm_socket_name, channel);
        for (WALK &w : walks)
            if (w.channel == channel)
                w = {0xFFFF, NULL_OBJIDX};
    }
    if (entry.usage <= 1) {
        object_delete_by_index(obt_webcomm_port_name, entry_index);
    } else {
        entry.usage--;
        object_write(obt_webcomm_port_name, entry_index, &entry, sizeof entry, FALSE);
    }
    return TRUE;
}

BOOL webcomm_port_definition_request2(WORD connection, WORD *channel) {
    if (!channel || !types_made())
        return FALSE;
    OBJIDX at = connection == WEBCOMM_REFRESH_ONLY ? *channel : next_channel(*channel);
    char socket[WEBCOMM_SOCKET_NAME_SIZE];
    WEBCOM_STRUCT r;
    {
        std::lock_guard<std::mutex> hold(webcomm_lock);
        if (!socket_name_of(at, socket, sizeof socket) ||
            !object_get_by_index(obt_webcomm_socket_name, at, &r))
            return FALSE;
    }
    *channel = at;
    if (!strchr(socket, ':')) {
        if (debug_flag[DEBUG_WAPI])
            dbg_printf("webcomm: wrong socketname definition: %s", socket);
        return FALSE;
    }
    // The link monitor calls in here holding its own locks: it is asked without this one.
    WORD runmode = comled_get_runmode(r.comled_hdl);
    Message m;
    {
        std::lock_guard<std::mutex> hold(webcomm_lock);
        auto *live = static_cast<WEBCOM_STRUCT *>(object_lock(obt_webcomm_socket_name, at));
        if (live) {
            live->led_status = runmode;
            r = *live;
        }
        bool serial_model = serial(r.model);
        if (live && serial_model && r.address1 < COMM_ASYNC_FORMAT_SLOTS) {
            MySnprintf(live->format, sizeof live->format, "%.*s",
                       static_cast<int>(sizeof live->format - 1), comm_async_format[r.address1]);
            memcpy(r.format, live->format, sizeof r.format);
        }
        object_unlock(obt_webcomm_socket_name);
        if (!live || connection == WEBCOMM_REFRESH_ONLY)
            return live != nullptr;
        WORD dclass = device_class(r.model);
        if (dclass == 255 && r.model != RM_DEBUGPORT && debug_flag[DEBUG_WAPI])
            dbg_printf("\nwebcom unknown device class %d ", r.model);
        char port[WEBCOMM_NAME_SIZE];
        shown_port_name(port, sizeof port, socket);
        const char *short_name = r.model < max_device_model ? comm_short_device_name(r.model) : "";
        const char *long_name = r.model < max_device_model ? comm_long_device_name(r.model) : "";
        bool first = serial_model || given(r.address1) || r.ipport != 0;
        WORD addresses = static_cast<WORD>((first ? 1 : 0) + (given(r.address2) ? 1 : 0));
        m.add("WE%c%02x%c%s%c", 0, 0, 0, "CD", 0);
        m.add("%02x%s%c", my_interface_no & 0xFF, port, 0);
        m.add("%02x%02x%02x%02x%02x", r.instance & 0xFF, dclass,
              communication_class(r.model, r.address1), model_flags(r.model), r.model);
        m.add("%s%c%s%c", short_name ? short_name : "", 0, long_name ? long_name : "", 0);
        m.add("%04x%02x", runmode, addresses);
        add_addresses(m, r, serial_model);
        m.add("%c", WAPI_ETX);
    }
    wapi_send(connection, m.bytes, m.at, TRUE);
    return TRUE;
}

BOOL webcomm_port_definition_request(WORD slot, WORD index) {
    if (slot >= MAX_WEBSOCKET)
        return FALSE;
    // Index counts from 0: a walk that goes on from where this connection stood is one step;
    // any other position is walked to from the first channel.
    OBJIDX channel = NULL_OBJIDX;
    WORD from = 0;
    {
        std::lock_guard<std::mutex> hold(webcomm_lock);
        if (index != 0 && walks[slot].position == index - 1) {
            channel = walks[slot].channel;
            from = index;
        }
    }
    for (; from < index; from++) {
        channel = next_channel(channel);
        if (channel == NULL_OBJIDX)
            return FALSE;
    }
    WORD at = channel;
    BOOL sent = webcomm_port_definition_request2(slot, &at);
    std::lock_guard<std::mutex> hold(webcomm_lock);
    walks[slot] = sent ? WALK{index, at} : WALK{0xFFFF, NULL_OBJIDX};
    return sent;
}

void webcomm_status_update_1(WORD connection, WORD channel, WORD status, BOOL changed) {
    if (channel == WEBCOMM_NO_CHANNEL || !types_made())
        return;
    Message m;
    {
        std::lock_guard<std::mutex> hold(webcomm_lock);
        char socket[WEBCOMM_SOCKET_NAME_SIZE];
        WEBCOM_STRUCT *r = lock_socket_record(channel, socket, sizeof socket);
        if (!r)
            return;
        r->status = status;
        WORD instance = r->instance;
        object_unlock(obt_webcomm_socket_name);
        char port[WEBCOMM_NAME_SIZE];
        shown_port_name(port, sizeof port, socket);
        m.add("WE%c%02x%c%s%s%c", 0, 0, 0, "CX", "", 0);
        m.add("%s%c%02x%04x%02x", port, 0, instance & 0xFF,
              xover_local_active(ZEBNET_MAX_NODES) ? 1 : 0, 1);
        m.add("%04x%04x%s%c", status, changed ? 1 : 0, "", 0);
    }
    wapi_send(connection, m.bytes, m.at, TRUE);
}

BOOL webcomm_port_status_request_1(WORD connection, WORD *channel) {
    if (!channel)
        return FALSE;
    OBJIDX next = next_channel(*channel);
    if (next == NULL_OBJIDX)
        return FALSE;
    *channel = next;
    WEBCOM_STRUCT r;
    {
        std::lock_guard<std::mutex> hold(webcomm_lock);
        if (!object_get_by_index(obt_webcomm_socket_name, next, &r))
            return FALSE;
    }
    webcomm_status_update_1(connection, next, r.status, FALSE);
    return TRUE;
}

BOOL webcomm_port_status_request_2(WORD, const char *socket_name) {
    if (!types_made() || !socket_name)
        return FALSE;
    std::lock_guard<std::mutex> hold(webcomm_lock);
    return object_find(obt_webcomm_socket_name, socket_name) != NULL_OBJIDX;
}

BOOL webcomm_channel_get(const char *socket_name, WORD *channel, WEBCOM_STRUCT *record) {
    if (!types_made() || !socket_name)
        return FALSE;
    std::lock_guard<std::mutex> hold(webcomm_lock);
    WEBCOM_STRUCT r;
    OBJIDX at = object_find2(obt_webcomm_socket_name, socket_name, &r);
    if (at == NULL_OBJIDX)
        return FALSE;
    if (channel)
        *channel = at;
    if (record)
        *record = r;
    return TRUE;
}

BOOL webcomm_port_get(const char *port_name, WEBPORT_INSTANCE *entry) {
    if (!types_made() || !port_name)
        return FALSE;
    std::lock_guard<std::mutex> hold(webcomm_lock);
    WEBPORT_INSTANCE e{};
    if (object_find2(obt_webcomm_port_name, port_name, &e) == NULL_OBJIDX)
        return FALSE;
    if (entry)
        *entry = e;
    return TRUE;
}
