// Text file transfer.
#include "web/wapi_ft.h"

void wapi_ft_request(WORD, const char *, const BYTE *, WORD) {}
