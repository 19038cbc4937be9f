// The pages' private records, user options, tally area and GPI list copies.
#include "web/wapi_private.h"

void wapi_private_request(WORD, const char *, const BYTE *, WORD) {}

void wapi_private_info_transmit(WORD, WORD) {}

void wapi_user_option_transmit(WORD, WORD) {}

void wapi_tally_area_transmit(WORD, WORD) {}

void wapi_gpiport_transmit(WORD, WORD, BOOL) {}
