// Binds the web server's core into the slots of the lower layers, one slot at a time.
#include "web/bind.h"

#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/identity.h"
#include "cfg/vocab.h"
#include "cfg/webfolders.h"
#include "comm/commvar.h"
#include "comm/ports.h"
#include "console/extport.h"
#include "core/comled.h"
#include "log/keys.h"
#include "log/screen.h"
#include "router/router.h"
#include "statdev/record.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "web/api/wapi.h"
#include "web/api/wapi_console.h"
#include "web/api/wapi_debug.h"
#include "web/api/wapi_ir.h"
#include "web/api/wapi_private.h"
#include "web/api/wapi_rpdb.h"
#include "web/api/wapi_rpf.h"
#include "web/http.h"
#include "web/jsonp.h"
#include "web/waccount.h"
#include "web/wcredential.h"
#include "web/webcomm.h"
#include "web/websocket.h"
#include "web/wsession.h"
#include "web/wvisibility.h"

void web_bind() {
    // The names of the web configuration folders live with the accounts.
    web_folder_hooks.sub_dir_name_set = [](BYTE sub_index, const char *name) {
        web_core_init(); // the lock, once
        EnterCriticalSection(&cs_web_sub_dir);
        MySnprintf(web_sub_dir_name[sub_index], sizeof web_sub_dir_name[sub_index], "%s", name);
        LeaveCriticalSection(&cs_web_sub_dir);
    };
    ZEBM_register(MSGTYPE_NP, web_user_name_pass, web_user_name_pass_remove);
    cfgbuf_hooks.web_account_init = web_account_init;
    cfgbuf_hooks.web_set_default_info = web_set_default_info;
    cfgbuf_hooks.web_update_user = [](WORD user_idx, const char *message, WORD length) {
        web_update_user(user_idx, message, length);
    };
    // Web API users, private records, options and the copies the pages read.
    COMM_VAR_HOOKS comm = {};
    comm.wapi_user_console_store = wapi_user_console_store;
    comm_var_hooks_register(&comm);
    ZEBM_register(MSGTYPE_WO, wapi_user_option, nullptr);
    cfgbuf_hooks.wapi_user_default_setup = wapi_user_default_setup;
    tally_hooks.wapi_tally_area_retrieve = wapi_tally_area_retrieve;
    extport_web_hooks.wapi_user_privilege2 = wapi_user_privilege2;
    // The session checks read a request's "_se" through the HTTP front's parameter lists.
    web_session_hooks.request_param_one = [](const void *list, const char *name, char *value,
                                             WORD size) {
        web_get_request_param_one(static_cast<FORM_VARIABLE *>(const_cast<void *>(list)), name,
                                  value, size);
    };
    // A deleted session closes the websocket pages open on it.
    web_session_hooks.closed = [](const char *session_id) { websocket_session_closed(session_id); };
    // A login past its name's share of sessions ends one no page is open on.
    web_session_hooks.page_open = [](const char *session_id) {
        for (WORD slot = 0; slot < MAX_WEBSOCKET; slot++) {
            char id[WEB_SESSION_ID_SIZE];
            if (websocket_slot_session(slot, id, sizeof id) && strcmp(id, session_id) == 0)
                return TRUE;
        }
        return FALSE;
    };
    // The websocket server's tables are made by web_init; it starts on the first page request.
    web_http_hooks.websocket_init = WebsocketInit;
    web_http_hooks.websocket_start = websocket_start_retry;
    // The debug pages: the screen's copy of every character, and the web keyboard's keys.
    wapi_debug_buffer_put = wapi_dbgh_buffer_put;
    kbd_hooks.webterm_kbhit = webterm_kbhit;
    kbd_hooks.webterm_getch = webterm_getch;
    // Record series and live reports: the console port's record request executors answer web
    // requests through the reply queues; a status device's new text reaches the live pages.
    extport_web_hooks.wapi_console_message_reply_queue_put = wapi_console_extport_reply_put;
    tally_hooks.wapi_statdev_report_request = wapi_statdev_report_request;

    // Information requests and the device-port view. The tally slot is set on its own, as the
    // other owners of the tally engine's table set theirs.
    tally_hooks.wapi_ir_request_execute = wapi_ir_request_execute;
    STATDEV_RECORD_HOOKS statdev_hooks = {};
    statdev_hooks.wapi_information_reply = [](WORD slot, const char *name, const char *address,
                                              WORD count, const char *fields) {
        wapi_information_reply(slot, name, address, count, fields, WAPI_IR_LIST_MAX);
    };
    statdev_record_hooks_register(&statdev_hooks);
    ROUTER_HOOKS router = {};
    router.wapi_information_reply = wapi_information_reply;
    router_hooks_register(&router);
    COMLED_HOOKS comled = {};
    comled.webcomm_get_handle = webcomm_get_handle;
    comled.webcomm_set_comled_hdl = webcomm_set_comled_hdl;
    comled.webcomm_status_channel_update = webcomm_status_channel_update;
    comled_hooks_register(&comled);
    COMM_PORT_HOOKS ports = {};
    ports.webcomm_status_channel_setup =
        [](const char *port_name, const char *socket_name, WORD model, DEVIDX device_index, PPORT,
           DWORD address1, WORD ipport, WORD port_id, WORD handle, const char *format) {
            webcomm_status_channel_setup(port_name, socket_name, model, device_index, address1,
                                         0xFFFFFFFF, ipport, port_id, handle, format);
        };
    comm_port_hooks_register(&ports);
    // Record permissions: the files go with the configuration; the external interface port
    // asks the database whether a web user may read a record.
    identity_services.rpf_clear = wapi_rpf_clear;
    extport_web_hooks.wapi_record_permission_database_status2 =
        wapi_record_permission_database_status2;
}
