// Information requests.
#include "web/wapi_ir.h"

void wapi_ir_init() {}

void wapi_ir_request_receive(WORD, const BYTE *, WORD) {}

void wapi_info_request_queue_clear(WORD) {}
