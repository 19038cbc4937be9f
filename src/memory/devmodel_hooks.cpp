// The registered device-model questions and their stand-in: a handful of rows (a serial
// router, a serial display, the networked displays and multiviewers, a GPI board) until the
// device ports register the real table, and the networked display units' port-name rule.
#include "memory/devmodel_hooks.h"

#include <cctype>
#include <cstring>

#include "exec/report.h"
#include "util/snprintf.h"

namespace {

constexpr DWORD ATT_SERIAL = 1, ATT_ROUTER = 2, ATT_SCREEN = 4, ATT_GPIO = 8, ATT_NETWORK = 16;

struct standin_row {
    WORD model;
    DWORD attributes;
};
constexpr standin_row standin_rows[] = {
    {25, ATT_SERIAL | ATT_ROUTER}, // a serial router reader
    {120, ATT_SERIAL},             // a serial display
    {RM_KOQ3590NET, ATT_SCREEN},   // networked display units
    {RM_VIPNET, ATT_NETWORK},      // networked display units without frames
    {125, ATT_SCREEN | ATT_GPIO},  // a networked GPI board
    {RM_KOQ_HVNET, ATT_NETWORK | ATT_SCREEN},
    {147, ATT_NETWORK}, // a display over UDP
    {RM_KLDKMXNET, ATT_NETWORK | ATT_SCREEN},
};

BOOL standin_has(WORD model, DWORD attribute) {
    for (const standin_row &row : standin_rows)
        if (row.model == model)
            return (row.attributes & attribute) ? TRUE : FALSE;
    return FALSE;
}
BOOL standin_serial(WORD model) {
    return standin_has(model, ATT_SERIAL);
}
BOOL standin_gpio(WORD model) {
    return standin_has(model, ATT_GPIO);
}
BOOL standin_screen(WORD model) {
    return standin_has(model, ATT_SCREEN);
}
BOOL standin_router(WORD model) {
    return standin_has(model, ATT_ROUTER);
}
BOOL standin_network(WORD model) {
    return standin_has(model, ATT_NETWORK);
}

WORD standin_port_name_extract(char *dst, WORD port_name_size, const char *socket_name,
                               WORD socket_name_size) {
    if (!dst || port_name_size == 0)
        return 0;
    dst[0] = 0;
    size_t length = socket_name_size ? strnlen(socket_name, socket_name_size) : strlen(socket_name);
    size_t end = length;
    while (end > 0 && isdigit(static_cast<unsigned char>(socket_name[end - 1])))
        end--;
    if (end == 0) {
        // Empty, or digits only: no port part to find.
        char text[96];
        MySnprintf(text, sizeof text, "KOQNET name %.*s invalid ! ", static_cast<int>(length),
                   socket_name);
        report_error(ERR_SOFTWARE, text);
        return 0;
    }
    if (ispunct(static_cast<unsigned char>(socket_name[end - 1]))) {
        size_t n = end - 1;
        if (n > static_cast<size_t>(port_name_size - 1))
            n = port_name_size - 1;
        memcpy(dst, socket_name, n);
        dst[n] = 0;
        return static_cast<WORD>(n);
    }
    size_t n = length < static_cast<size_t>(port_name_size - 1) ? length : port_name_size - 1u;
    memcpy(dst, socket_name, n);
    dst[n] = 0;
    return static_cast<WORD>(n);
}

constexpr DEVMODEL_QUERIES standin = {standin_serial, standin_gpio,    standin_screen,
                                      standin_router, standin_network, standin_port_name_extract};
DEVMODEL_QUERIES queries = standin;
// The port-name rule of the driver that registered one, kept over the table's registration.
WORD (*driver_port_name_extract)(char *, WORD, const char *, WORD) = nullptr;

} // namespace

void devmodel_port_name_extract_register(WORD (*extract)(char *dst, WORD port_name_size,
                                                         const char *socket_name,
                                                         WORD socket_name_size)) {
    driver_port_name_extract = extract;
    queries.koq3590net_port_name_extract = extract ? extract : standin_port_name_extract;
}

void devmodel_queries_register(const DEVMODEL_QUERIES *given) {
    queries = standin;
    if (driver_port_name_extract)
        queries.koq3590net_port_name_extract = driver_port_name_extract;
    if (!given)
        return;
    if (given->comm_hardware_serial)
        queries.comm_hardware_serial = given->comm_hardware_serial;
    if (given->comm_gpio)
        queries.comm_gpio = given->comm_gpio;
    if (given->comm_screen_device)
        queries.comm_screen_device = given->comm_screen_device;
    if (given->comm_device_type_router)
        queries.comm_device_type_router = given->comm_device_type_router;
    if (given->comm_network_device)
        queries.comm_network_device = given->comm_network_device;
    if (given->koq3590net_port_name_extract)
        queries.koq3590net_port_name_extract = given->koq3590net_port_name_extract;
}

BOOL devmodel_hardware_serial(WORD model) {
    return queries.comm_hardware_serial(model);
}
BOOL devmodel_gpio(WORD model) {
    return queries.comm_gpio(model);
}
BOOL devmodel_screen_device(WORD model) {
    return queries.comm_screen_device(model);
}
BOOL devmodel_device_type_router(WORD model) {
    return queries.comm_device_type_router(model);
}
BOOL devmodel_network_device(WORD model) {
    return queries.comm_network_device(model);
}
WORD devmodel_port_name_extract(char *dst, WORD port_name_size, const char *socket_name,
                                WORD socket_name_size) {
    return queries.koq3590net_port_name_extract(dst, port_name_size, socket_name, socket_name_size);
}
