// The websocket client adapter over CivetWeb's websocket client. A slot's connection that the
// host ends is marked closed by the close callback under the slot's lock, so later sends on it
// fail without touching the ended connection, and uninstall still ends it cleanly.
#include "comm/ip/wsclient.h"

#include <civetweb.h>

#include <cstring>
#include <mutex>

#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/logger.h"
#include "port/win32.h"
#include "util/snprintf.h"

namespace {

struct WSCLIENT_USER_CTRL {
    mg_connection *client; // the slot's connection; null when none
    BOOL open;             // the handshake succeeded and the host has not ended it
    HANDLE waitEvent;      // set by every message received
    DWORD ip_address;
    WORD ip_port;
    char hostname[100];
};

WSCLIENT_USER_CTRL wsclient_user_ctrl[MAX_WSCLIENT_USER];
std::mutex slot_lock[MAX_WSCLIENT_USER]; // client, open and waitEvent of a slot
std::mutex free_lock;                    // the free stack
WORD wsclient_userfreelist[MAX_WSCLIENT_USER];
WORD wsclient_usertop = 0;
WORD slot_numbers[MAX_WSCLIENT_USER] = {0, 1, 2, 3}; // the callbacks' user data

int wsclient_user_onmessage(mg_connection *, int flags, char *data, size_t length,
                            void *user_data) {
    WORD user = *static_cast<WORD *>(user_data);
    char shown[200 * 4 + 1];
    dbg_printf("\nWSC(%d): RX(%02d) %d %s ", user, static_cast<int>(length), flags & 0x0F,
               log_outside_text(shown, sizeof shown, data, length < 200 ? length : 200));
    std::lock_guard<std::mutex> hold(slot_lock[user]);
    if (wsclient_user_ctrl[user].waitEvent)
        SetEvent(wsclient_user_ctrl[user].waitEvent);
    return 1;
}

void wsclient_user_onclose(const mg_connection *, void *user_data) {
    WORD user = *static_cast<WORD *>(user_data);
    dbg_printf("\nWSC: closed ");
    std::lock_guard<std::mutex> hold(slot_lock[user]);
    wsclient_user_ctrl[user].open = FALSE;
}

void slot_reset(WSCLIENT_USER_CTRL &c) {
    c.client = nullptr;
    c.open = FALSE;
    c.waitEvent = 0;
    c.ip_address = 0xFFFFFFFF;
    c.ip_port = 0;
    c.hostname[0] = 0;
}

} // namespace

void wsclient_user_init() {
    static BOOL library = FALSE;
    if (!library) {
        mg_init_library(0);
        library = TRUE;
    }
    std::lock_guard<std::mutex> hold(free_lock);
    wsclient_usertop = 0;
    for (WORD n = MAX_WSCLIENT_USER; n > 0; n--)
        wsclient_userfreelist[wsclient_usertop++] = static_cast<WORD>(n - 1);
    for (WSCLIENT_USER_CTRL &c : wsclient_user_ctrl)
        slot_reset(c);
}

WORD wsclient_user_setup() {
    std::lock_guard<std::mutex> hold(free_lock);
    if (wsclient_usertop == 0)
        return MAX_WSCLIENT_USER;
    return wsclient_userfreelist[--wsclient_usertop];
}

void wsclient_user_remove(WORD user) {
    if (user >= MAX_WSCLIENT_USER)
        return;
    std::lock_guard<std::mutex> hold(free_lock);
    for (WORD n = 0; n < wsclient_usertop; n++)
        if (wsclient_userfreelist[n] == user)
            return; // already free: never twice on the stack
    if (wsclient_usertop < MAX_WSCLIENT_USER)
        wsclient_userfreelist[wsclient_usertop++] = user;
}

WORD wsclient_user_free_count() {
    std::lock_guard<std::mutex> hold(free_lock);
    return wsclient_usertop;
}

BOOL wsclient_user_install(WORD user, DWORD ip_address, WORD ipport, void *) {
    if (user >= MAX_WSCLIENT_USER)
        return FALSE;
    WSCLIENT_USER_CTRL &c = wsclient_user_ctrl[user];
    if (c.client)
        wsclient_user_uninstall(user); // never two connections on one slot
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (!event) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    char host[20];
    MySnprintf(host, sizeof host, "%d.%d.%d.%d", (ip_address >> 24) & 0xFF,
               (ip_address >> 16) & 0xFF, (ip_address >> 8) & 0xFF, ip_address & 0xFF);
    char error[256] = {};
    mg_connection *client = mg_connect_websocket_client(host, ipport, 0, error, sizeof error, "/",
                                                        nullptr, wsclient_user_onmessage,
                                                        wsclient_user_onclose, &slot_numbers[user]);
    if (!client)
        dbg_printf("\nWSC: error %s ", error);
    else
        dbg_printf("\nWSC: opened ");
    HANDLE old = 0;
    {
        std::lock_guard<std::mutex> hold(slot_lock[user]);
        old = c.waitEvent; // each install makes a new event: the old one goes
        c.waitEvent = event;
        c.client = client;
        c.open = client != nullptr;
        c.ip_address = ip_address;
        c.ip_port = ipport;
        MySnprintf(c.hostname, sizeof c.hostname, "%s", host);
    }
    if (old)
        CloseHandle(old);
    return TRUE;
}

void wsclient_user_uninstall(WORD user) {
    if (user >= MAX_WSCLIENT_USER)
        return;
    WSCLIENT_USER_CTRL &c = wsclient_user_ctrl[user];
    mg_connection *client = nullptr;
    BOOL open = FALSE;
    {
        std::lock_guard<std::mutex> hold(slot_lock[user]);
        client = c.client;
        open = c.open;
        c.client = nullptr;
        c.open = FALSE;
    }
    if (!client)
        return;
    if (open)
        mg_websocket_client_write(client, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, "", 0);
    exec_task_delay(0, 250);
    // Ends the connection and waits for its receive thread; the close callback may run meanwhile.
    mg_close_connection(client);
}

COMERR wsclient_user_send(WORD user, const char *buffer, WORD size, WORD) {
    if (user >= MAX_WSCLIENT_USER || !buffer)
        return COMERR_GENERAL;
    size_t length = strnlen(buffer, size);
    WSCLIENT_USER_CTRL &c = wsclient_user_ctrl[user];
    int written = 0;
    {
        // Under the slot's lock: the close callback cannot end the connection under the send.
        std::lock_guard<std::mutex> hold(slot_lock[user]);
        if (!c.client || !c.open)
            return COMERR_GENERAL;
        written = mg_websocket_client_write(c.client, MG_WEBSOCKET_OPCODE_TEXT, buffer, length);
    }
    dbg_printf("\nWSC(%d): TX(%02d): %.*s ", user, written, static_cast<int>(length), buffer);
    return written > 0 ? COMERR_OK : COMERR_GENERAL;
}

COMERR wsclient_user_receive(WORD, char *, WORD, WORD) {
    return COMERR_OK;
}

COMERR wsclient_user_event_wait(WORD user, WORD) {
    if (user >= MAX_WSCLIENT_USER)
        return COMERR_OK;
    HANDLE event = 0;
    {
        std::lock_guard<std::mutex> hold(slot_lock[user]);
        event = wsclient_user_ctrl[user].waitEvent;
    }
    if (event)
        WaitForSingleObject(event, 30000);
    return COMERR_OK;
}

DWORD wsclient_user_ip_address(WORD user) {
    return user < MAX_WSCLIENT_USER ? wsclient_user_ctrl[user].ip_address : 0xFFFFFFFF;
}

WORD wsclient_user_ip_port(WORD user) {
    return user < MAX_WSCLIENT_USER ? wsclient_user_ctrl[user].ip_port : 0;
}

const char *wsclient_user_get_hostname(WORD user) {
    return user < MAX_WSCLIENT_USER ? wsclient_user_ctrl[user].hostname : "";
}
