// The PESA PERC2000 reader (row 41): UDN change polls, UDO status of one output, IS takes, and
// status data that names outputs and inputs by the controller's destination and source names
// and labels them, on the shared PERC2000 link.
#include "readers/pesa/pesae.h"
#include "readers/readtake.h"

#include <cctype>
#include <cstring>

#include "exec/report.h"
#include "readers/handlers.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"

PESAE_PORT pesae_port_ctrl[PESAE_MAX_PORT];

namespace {

CRITICAL_SECTION cs_pesa;
WORD pesaefreelist[PESAE_MAX_PORT];
WORD pesaetop = 0;

struct status_walk {
    PESAE_PORT *p;
    char text[6][PESAE_FIELD_MAX + 1];
    int level;
    BOOL field2_empty;
};

void status_group(void *context) {
    static_cast<status_walk *>(context)->level = 1;
}

void status_field(void *context, int f, const char *text) {
    status_walk *w = static_cast<status_walk *>(context);
    MEMIDX router = w->p->link.router_index;
    int slot = f < 3 ? f : 3 + (f - 3) % 3;
    MySnprintf(w->text[slot], sizeof w->text[slot], "%s", text);
    char output_name[PESAE_FIELD_MAX + 8], input_name[PESAE_FIELD_MAX + 8];
    if (f == 1) {
        MySnprintf(output_name, sizeof output_name, "%s[1]", w->text[0]);
        const ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
        if (output.index != NULL_MEMIDX)
            pesaelink_label(router, TRUE, output, w->text[0], w->text[1]);
    } else if (f == 2) {
        w->field2_empty = text[0] == 0;
    } else if (slot == 3 && text[0]) {
        MySnprintf(output_name, sizeof output_name, "%s[%d]", w->text[0], w->level);
        ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
        if (output.index != NULL_MEMIDX) {
            MySnprintf(input_name, sizeof input_name, "%s[%d]", w->text[3], w->level);
            create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
            router_control_output_update(w->p->link.port, router, output, 1, input_name,
                                         ROCC_RETAKE, PESAE_TAKE_TIMEOUT, pesae_take_event);
            pesaelink_new_bus_forget(w->p, output);
        }
    } else if (slot == 4) {
        MySnprintf(input_name, sizeof input_name, "%s[%d]", w->text[3], w->level);
        const ROUTER_KEPT input = reader_input_kept(router, input_name, NT_SECONDARY);
        if (input.index != NULL_MEMIDX)
            pesaelink_label(router, FALSE, input, w->text[3], w->text[4]);
    } else if (slot == 5) {
        w->level++;
    }
}

// A name that would change the meaning of a take's or request's body is refused.
BOOL body_safe(const char *name) {
    if (strpbrk(name, ",()")) {
        report_error(ERR_WARNING, "PESA name holds ',', '(' or ')': not sent");
        return FALSE;
    }
    return TRUE;
}

BOOL one_body(PESAE_PORT *p, MEMIDX output, char *body, WORD size) {
    char full[IO_NAME_SIZE] = "", name[IO_NAME_SIZE] = "", level[IO_NAME_SIZE] = "";
    if (!get_router_output_name(p->link.router_index, full, sizeof full, NT_SECONDARY, output))
        return FALSE;
    extract_levelname(name, sizeof name, level, sizeof level, full);
    if (!body_safe(name))
        return FALSE;
    return MySnprintf(body, size, "(%s)", name) + 1 < size;
}

BOOL take_body(PESAE_PORT *p, MEMIDX output, MEMIDX input, char *body, WORD size) {
    MEMIDX router = p->link.router_index;
    char full[IO_NAME_SIZE] = "", out[IO_NAME_SIZE] = "", level[IO_NAME_SIZE] = "";
    char in_full[IO_NAME_SIZE] = "", in[IO_NAME_SIZE] = "", in_level[IO_NAME_SIZE] = "";
    if (!get_router_output_name(router, full, sizeof full, NT_SECONDARY, output) ||
        !get_router_input_name(router, in_full, sizeof in_full, NT_SECONDARY, input))
        return FALSE;
    extract_levelname(out, sizeof out, level, sizeof level, full);
    extract_levelname(in, sizeof in, in_level, sizeof in_level, in_full);
    if (!out[0] || !in[0] || !str_numeric(level))
        return FALSE;
    int n = atoi(level);
    if (n < 1 || n > 32 || !body_safe(out) || !body_safe(in))
        return FALSE;
    size_t at = MySnprintf(body, size, "(%s", out);
    for (int i = 0; i < n && at + 1 < size; i++)
        body[at++] = ',';
    body[at < size ? at : size - 1] = 0;
    if (at + strlen(in) + 2 >= size) {
        report_error(ERR_WARNING, "PESA take too long for its frame: not sent");
        return FALSE;
    }
    MySnprintf(body + at, size - at, "%s)", in);
    return TRUE;
}

} // namespace

const PESAE_DIALECT pesae_dialect = {
    "PESAE",
    RM_PESAE,
    FALSE,
    "UDN",
    "UDO",
    "IS",
    "No dest defined on PESA port",
    "pesae:",
    "\nPESA output %d created ",
    pesae_port_ctrl,
    pesaefreelist,
    &pesaetop,
    &cs_pesa,
    pesae_task,
    pesae_take_event,
    pesae_status_message_process,
    nullptr,
    one_body,
    take_body,
};

WORD pesae_status_message_process(PESAE_PORT *p, const char *data, WORD length) {
    if (length == 0 || data[0] != '(')
        return MSR_NONE;
    status_walk w;
    memset(&w, 0, sizeof w);
    w.p = p;
    w.level = 1;
    w.field2_empty = TRUE;
    if (!pesaelink_fields(data, length, status_field, status_group, &w))
        return MSR_MERR;
    return w.field2_empty ? MSR_OK : MSR_RERR;
}

void pesae_take_event(WORD, WORD, MEMIDX router, MEMIDX output, WORD count, const MEMIDX *inputs,
                      const char *, int) {
    pesaelink_take(&pesae_dialect, router, output, count, inputs);
}

BOOL pesae_init() {
    return pesaelink_init(&pesae_dialect);
}

BOOL pesae_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *, WORD,
                 DEVIDX router, BOOL) {
    return pesaelink_setup(&pesae_dialect, address1, address2, static_cast<MEMIDX>(router));
}

BOOL pesae_remove(LPORT, DEVIDX router, BOOL) {
    return pesaelink_remove(&pesae_dialect, static_cast<MEMIDX>(router));
}

BOOL pesae_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    return pesaelink_init_fnc(&pesae_dialect, router, index, event);
}

DWORD pesae_task(USER_PTR arg) {
    return pesaelink_task(&pesae_dialect, arg);
}

BOOL pesae_register() {
    COMM_HANDLERS h = reader_handlers(pesae_init, pesae_setup, pesae_remove, pesae_init_fnc);
    return comm_model_driver_register(RM_PESAE, h);
}
