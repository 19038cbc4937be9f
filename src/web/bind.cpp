// Binds the web server's core into the slots of the lower layers, one slot at a time.
#include "web/bind.h"

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/identity.h"
#include "cfg/vocab.h"
#include "comm/commvar.h"
#include "console/extport.h"
#include "web/http.h"
#include "web/jsonp.h"
#include "web/waccount.h"
#include "web/wapi_rpdb.h"
#include "web/wapi_rpf.h"
#include "web/wcredential.h"
#include "web/websocket.h"
#include "web/wsession.h"
#include "web/wvisibility.h"

void web_bind() {
    ZEBM_register(MSGTYPE_NP, web_user_name_pass, web_user_name_pass_remove);
    cfgbuf_hooks.web_account_init = web_account_init;
    cfgbuf_hooks.web_set_default_info = web_set_default_info;
    cfgbuf_hooks.web_update_user = [](WORD user_idx, const char *message, WORD length) {
        web_update_user(user_idx, message, length);
    };
    // Private records of the web console: the password records are taken here.
    COMM_VAR_HOOKS comm = {};
    comm.wapi_user_console_store = wcredential_console_store;
    comm_var_hooks_register(&comm);
    // The session checks read a request's "_se" through the HTTP front's parameter lists.
    web_session_hooks.request_param_one = [](const void *list, const char *name, char *value,
                                             WORD size) {
        web_get_request_param_one(static_cast<FORM_VARIABLE *>(const_cast<void *>(list)), name,
                                  value, size);
    };
    // A deleted session closes the websocket pages open on it.
    web_session_hooks.closed = [](const char *session_id) { websocket_session_closed(session_id); };
    // The websocket server's tables are made by web_init; it starts on the first page request.
    web_http_hooks.websocket_init = WebsocketInit;
    web_http_hooks.websocket_start = websocket_start_retry;
    // Record permissions: the files go with the configuration; the external interface port
    // asks the database whether a web user may read a record.
    identity_services.rpf_clear = wapi_rpf_clear;
    extport_web_hooks.wapi_record_permission_database_status2 =
        wapi_record_permission_database_status2;
}
