// The model texts of the device list, indexed by device-model row 0-156.
#include "frontpanel/uipmodels.h"

const char *const plain_model_descriptions[UIP_MODEL_ROWS] = {
    nullptr,                // 0
    "SMS-7000",             // 1
    "SMS-7000",             // 2
    "HX-GPI",               // 3
    "4000",                 // 4
    "3000",                 // 5
    "BTS 3000",             // 6
    "Lynx",                 // 7
    nullptr,                // 8
    nullptr,                // 9
    "AVS-2",                // 10
    "System 3",             // 11
    "D-2166",               // 12
    "M2100",                // 13
    "M2100 Panel Assign",   // 14
    nullptr,                // 15
    "Saturn MPK",           // 16
    "EOS-2000",             // 17
    "3500",                 // 18
    "Alarm",                // 19
    "3670 Series",          // 20
    "Mars",                 // 21
    "DD35",                 // 22
    "Kalypso",              // 23
    nullptr,                // 24
    "Quartz",               // 25
    nullptr,                // 26
    nullptr,                // 27
    "MVS-8000",             // 28
    "M60",                  // 29
    "Line 21 Decoder",      // 30
    "Adam Intercom",        // 31
    "Remote Panel",         // 32
    "Encore",               // 33
    "Encore",               // 34
    "HD1000",               // 35
    "VD6464",               // 36
    nullptr,                // 37
    "Nexus",                // 38
    "Kahuna",               // 39
    "HKSP-R80",             // 40
    "PERC2000",             // 41
    "Resource Panel",       // 42
    "VikinX",               // 43
    "SC-1/SC-2",            // 44
    "AVS-1",                // 45
    "RCP-1",                // 46
    nullptr,                // 47
    nullptr,                // 48
    "System 2",             // 49
    "Aurora",               // 50
    "Freeway",              // 51
    "KX",                   // 52
    "EQX",                  // 53
    "Symphony",             // 54
    "Kayak",                // 55
    "Kayenne",              // 56
    "Kayak Names Receiver", // 57
    "Compact",              // 58
    "LRC",                  // 59
    "RCP-3",                // 60
    "Indexed Native",       // 61
    "Indexed Native",       // 62
    "Legacy",               // 63
    "TEN-XL ASCII",         // 64
    "MVS-8000X",            // 65
    "D-2800 Series",        // 66
    "PERC2000 Numeric",     // 67
    "Video Hub",            // 68
    "K-Frame",              // 69
    "TSL Protocol",         // 70
    "TSL Protocol",         // 71
    "TSL Protocol",         // 72
    "Ponderosa",            // 73
    "Daktronics",           // 74
    "For-A",                // 75
    "NV9000L",              // 76
    "EVS DYVI",             // 77
    "OES INP",              // 78
    "TSL 5.0",              // 79
    "TSL 5.0",              // 80
    "SWP-08",               // 81
    "Audio Cons.",          // 82
    "Audio Cons.",          // 83
    "ATEM switcher.",       // 84
    "XVS-7000",             // 85
    "Switcher Protocol",    // 86
    "Switcher Protocol",    // 87
    "S-CORE Router",        // 88
    "Ember+ Router",        // 89
    "NS-Bus",               // 90
    "XVS-7000",             // 91
    "GX11/GX22",            // 92
    "Kalypso / IP",         // 93
    "Kahuna / IP",          // 94
    "OES INP /UDP",         // 95
    "Daktronics /UDP",      // 96
    "MORVAX_4000",          // 97
    "TSL5SWRU/UDP",         // 98
    "",                     // 99
    "KOQ-8370 Series",      // 100
    "DBG",                  // 101
    "CONS1",                // 102
    "5910 Series",          // 103
    "5910 Series",          // 104
    "ZEBN",                 // 105
    "KALDO",                // 106
    "ZNDR",                 // 107
    "AVNU",                 // 108
    "XUN-16",               // 109
    "XUN-16",               // 110
    "XUN-16",               // 111
    "K2",                   // 112
    "K2",                   // 113
    "Barco",                // 114
    "Barco",                // 115
    "KOQ-9050 Series",      // 116
    "Alto",                 // 117
    "Alto",                 // 118
    "ZEBTM",                // 119
    "TSL",                  // 120
    "MVP",                  // 121
    "MVP",                  // 122
    "Avitek",               // 123
    "VIP",                  // 124
    "WUK Series",           // 125
    "WUK Series",           // 126
    "Centrio",              // 127
    "XUN-4HD",              // 128
    "ACOS",                 // 129
    nullptr,                // 130
    "Server",               // 131
    "UDP",                  // 132
    "For-A",                // 133
    nullptr,                // 134
    nullptr,                // 135
    "Virtual GPIO",         // 136
    "Virtual GPIO",         // 137
    nullptr,                // 138
    "Switcher Names",       // 139
    "Predator II",          // 140
    "Multi-viewer",         // 141
    "Multi-viewer",         // 142
    "Logger",               // 143
    "TMV Layout",           // 144
    "Time Code Reader",     // 145
    "Logger Server",        // 146
    "TSL Protocol 5.0",     // 147
    "WUK Series",           // 148
    "WUK Series",           // 149
    "KMX",                  // 150
    "KMX",                  // 151
    "EVS",                  // 152
    "QEM",                  // 153
    "QEM",                  // 154
    "TSL5C",                // 155
    "LOGGER_WSC\t",         // 156
};

const char *const dev_manufacturer[UIP_MODEL_ROWS] = {
    "0",                   // 0
    "2",                   // 1
    "2",                   // 2
    "2",                   // 3
    "2",                   // 4
    "2",                   // 5
    "2",                   // 6
    "4",                   // 7
    "5",                   // 8
    "3",                   // 9
    "8",                   // 10
    "9",                   // 11
    "Datatek",             // 12
    "2",                   // 13
    "2",                   // 14
    "Sigma",               // 15
    "2",                   // 16
    "10",                  // 17
    "4",                   // 18
    "1",                   // 19
    "1",                   // 20
    "2",                   // 21
    "2",                   // 22
    "2",                   // 23
    "3",                   // 24
    "6",                   // 25
    "7",                   // 26
    "9",                   // 27
    "3",                   // 28
    "1",                   // 29
    "1",                   // 30
    "Telex",               // 31
    "1",                   // 32
    "2",                   // 33
    "2",                   // 34
    "11",                  // 35
    "Network Electronics", // 36
    "7",                   // 37
    "Stage Tec",           // 38
    "11",                  // 39
    "3",                   // 40
    "4",                   // 41
    "1",                   // 42
    "Network Electronics", // 43
    "8",                   // 44
    "8",                   // 45
    "8",                   // 46
    "5",                   // 47
    "5",                   // 48
    "9",                   // 49
    "9",                   // 50
    "9",                   // 51
    "7",                   // 52
    "6",                   // 53
    "6",                   // 54
    "2",                   // 55
    "2",                   // 56
    "2",                   // 57
    "7",                   // 58
    "5",                   // 59
    "8",                   // 60
    "2",                   // 61
    "2",                   // 62
    "5",                   // 63
    "2",                   // 64
    "3",                   // 65
    "Datatek",             // 66
    "4",                   // 67
    "12",                  // 68
    "2",                   // 69
    "0",                   // 70
    "0",                   // 71
    "10",                  // 72
    "Sierra",              // 73
    "Daktronics",          // 74
    "0",                   // 75
    "2",                   // 76
    "0",                   // 77
    "0",                   // 78
    "0",                   // 79
    "0",                   // 80
    "9",                   // 81
    "Calrec",              // 82
    "Calrec",              // 83
    "12",                  // 84
    "0",                   // 85
    "1",                   // 86
    "1",                   // 87
    "0",                   // 88
    "0",                   // 89
    "3",                   // 90
    "3",                   // 91
    "13",                  // 92
    "0",                   // 93
    "0",                   // 94
    "0",                   // 95
    "0",                   // 96
    "0",                   // 97
    "0",                   // 98
    "0",                   // 99
    "1",                   // 100
    "1",                   // 101
    "1",                   // 102
    "1",                   // 103
    "1",                   // 104
    "1",                   // 105
    "7",                   // 106
    "Zandar",              // 107
    "Barco",               // 108
    "1",                   // 109
    "1",                   // 110
    "1",                   // 111
    "7",                   // 112
    "7",                   // 113
    "Barco",               // 114
    "Barco",               // 115
    "1",                   // 116
    "7",                   // 117
    "7",                   // 118
    "1",                   // 119
    "1",                   // 120
    "6",                   // 121
    "6",                   // 122
    "AVTK",                // 123
    "6",                   // 124
    "1",                   // 125
    "1",                   // 126
    "5",                   // 127
    "1",                   // 128
    "2",                   // 129
    "TSL",                 // 130
    "TSL",                 // 131
    "TSL",                 // 132
    "0",                   // 133
    "TSL",                 // 134
    "TSL",                 // 135
    "1",                   // 136
    "1",                   // 137
    "Thompson",            // 138
    "2",                   // 139
    "5",                   // 140
    "5",                   // 141
    "5",                   // 142
    "1",                   // 143
    "2",                   // 144
    "1",                   // 145
    "1",                   // 146
    "TSL",                 // 147
    "1",                   // 148
    "1",                   // 149
    "7",                   // 150
    "7",                   // 151
    "0",                   // 152
    "1",                   // 153
    "1",                   // 154
    "0",                   // 155
    "1",                   // 156
};
