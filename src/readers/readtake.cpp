// What a reader's pass hands to the router's take: a crosspoint that a level-numbered router
// reported.
#include "readers/readtake.h"

#include "router/router.h"
#include "router/routerio.h"
#include "util/snprintf.h"

BOOL _reader_crosspoint_update(LPORT port, MEMIDX router, DWORD output_number, DWORD input_number,
                               DWORD level, WORD ctrlbits, LONG timeout,
                               ROC_TAKE_EVENT_PARAM take_event, char *output_name, char *input_name,
                               const char *cfile, int line) {
    char own_output[READER_XPOINT_NAME_SIZE], own_input[READER_XPOINT_NAME_SIZE];
    if (!output_name)
        output_name = own_output;
    if (!input_name)
        input_name = own_input;
    MySnprintf(output_name, READER_XPOINT_NAME_SIZE, "%03u[%u]",
               static_cast<unsigned>(output_number), static_cast<unsigned>(level));
    MySnprintf(input_name, READER_XPOINT_NAME_SIZE, "%03u[%u]", static_cast<unsigned>(input_number),
               static_cast<unsigned>(level));
    MEMIDX output = get_router_output_index(router, output_name, NT_SECONDARY);
    if (output == NULL_MEMIDX)
        return FALSE;
    if (get_router_input_index(router, input_name, NT_SECONDARY) == NULL_MEMIDX)
        create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    _router_control_output_update(port, router, output, 1, input_name, ctrlbits, timeout,
                                  take_event, cfile, line);
    return TRUE;
}
