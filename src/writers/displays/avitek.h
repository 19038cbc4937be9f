// The Avitek label and tally display driver (row 123 "AVTKHDLR", type 26): displays addressed by
// their six-digit serial numbers on serial lines, short ASCII commands ended by CR. The encoder
// (avitek_msg.cpp) turns one display's evaluated text into commands; the driver (avitek.cpp)
// keeps the port records, the port and transmit tasks, removals, direct texts and options.
#pragma once

#include "comm/devmodel.h"
#include "port/wintypes.h"
#include "statdev/statdev.h"
#include "writers/msgtoken.h"

constexpr WORD AVTK_PORTS = 13;
constexpr WORD AVTK_TXBUF_SIZE = 1024;
constexpr WORD AVTK_CONTENT_SIZE = 300; // at most 299 characters and the terminator
constexpr WORD AVTK_COLOUR_SIZE = 10;

// The display parameters of one output, filled afresh from the evaluated text.
struct KOQ_DISPLAY_CTRL_TAG {
    DWORD serial_no;
    char text_color[AVTK_COLOUR_SIZE];
    char bkgd_label[AVTK_COLOUR_SIZE];
    char bkgd_border[AVTK_COLOUR_SIZE];
    char bkgd_clock[AVTK_COLOUR_SIZE];
    BYTE text_trans;
    BYTE tally_enable[3];
    BYTE font_size;
};

// The colour code of a nine-digit RRRGGGBBB text: red in bits 24-31, green 16-23, blue 8-15.
DWORD rgb_encode(const char *colour);
// Fills the record with its start values (serial number, the port's transparency) and reads the
// evaluated text's RGB, AC and AF tokens into it; the rest is the content (one space when none).
void avtk_display_parameter_read(DWORD serial_no, BYTE transparency, const char *text,
                                 KOQ_DISPLAY_CTRL_TAG *disp_ctrl, char *content, WORD size);
// The commands of one output into buffer; background: the display's next background command
// (next TRUE after its cycle's last); otherwise what changed since the last output (everything
// when init), remembered in the device's info words. last (AVTK_CONTENT_SIZE, or null) holds
// the evaluated text of the display's last output and takes this one's; the content counts as
// changed when the evaluated text did. The number of characters written.
WORD avtk_build_display_parameter(BOOL background, SDVIDX statdev_index,
                                  const KOQ_DISPLAY_CTRL_TAG *disp_ctrl, const char *content,
                                  const char *evaluated, char *last, char *buffer, WORD buf_length,
                                  BOOL init, BOOL *next);
// The command that blanks a removed display; its length.
WORD avtk_clear_command(DWORD serial_no, char *buffer, WORD buf_length);
// The console report's rendering of an evaluated text; characters written to dst, terminator
// not counted.
WORD avtk_text_copy(PPORT port, char *dst, const char *src, WORD dst_length);

// Driver entry points.
BOOL avtk_msg_init();
BOOL avtk_msg_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD model,
                    DEVIDX statdev_index, BOOL first_device);
BOOL avtk_msg_remove(LPORT logical_port, DEVIDX statdev_index, BOOL last_device);
void avtk_msg_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void avtk_msg_change_post(SDVIDX statdev_index);
void avtk_msg_new_post(SDVIDX statdev_index);
BOOL avtk_msg_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, PPORT pport,
                                 SDVIDX statdev_index);
void avtk_direct_text_setup(SDVIDX statdev_index, LPORT logical_port, const char *text);
void avtk_msg_paramset_fnc(LPORT logical_port, const char *text);
void avtk_msg_intpt(WORD logical_port, WORD type, void *);
// The port's task runs (tests wait for a port's end).
BOOL avtk_port_running(LPORT logical_port);

extern BYTE avtk_msg_event[96];

// Row 123, type 26's entries and the console copy.
void avtk_bind();
