// Names of the communication result codes, for the port traces.
#include "comm/comerr.h"

static const char *const rx_comerr_names[38] = {"",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "",
                                                "NODNS",
                                                "NOGATEWAY",
                                                "DNSTIMEOUT",
                                                "DNSUNAVAIL",
                                                "DNSERROR",
                                                "HOSTNOTFOUND ",
                                                "ROUTEUNAVAIL ",
                                                "CONNTIMEOUT",
                                                "CONNREFUSED",
                                                "CONNFAILED",
                                                "RCVTIMEOUT",
                                                "SNDTIMEOUT",
                                                "PSNDTIMEOUT",
                                                "PRCVTIMEOUT",
                                                "CODE_0X1E",
                                                "CONNNORESTART",
                                                "CONNCLOSED",
                                                "CONNABORT",
                                                "IDNOTFOUND",
                                                "TOOMANYNETS",
                                                "NOTINSTALLED",
                                                "PORTFATAL"};

const char *rx_comerr_name(COMERR code) {
    COMERR low = code & COMERR_CODEMASK;
    return low < 38 ? rx_comerr_names[low] : "UKNOWN ERROR";
}
