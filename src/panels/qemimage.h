// Button images of the panels: the five bitmap fonts, the text renderer that lays a text out in
// one or two lines (or as many as it has) with the largest font that fits, single characters,
// boxes and pixel runs of a 64 x 32 image, and the debug mirror of a button's text.
#pragma once

#include "panels/qemroute.h"

struct FONT_CHAR_INFO {
    BYTE width;  // pixels
    BYTE height; // bitmap rows
    BYTE top;    // empty rows above the bitmap in the character cell
    BYTE spare;
    WORD offset; // into FONT::data
};

constexpr int FONT_CHARS = 224;
constexpr int FONT_DATA_SIZE = 4096;
struct FONT {
    BYTE start_char;
    BYTE end_char;
    BYTE space_width; // advance of a character outside the range
    FONT_CHAR_INFO info[FONT_CHARS];
    BYTE data[FONT_DATA_SIZE]; // rows of ceil(width / 8) bytes, most significant bit leftmost
};

// The fonts from the largest: ss9, ss8, ss7, ss5, then the narrow hex7; the sixth is none.
constexpr int MAX_FONT = 6;
constexpr int QEM_FONTS = 5;
constexpr int QEM_FONT_HEX = 4;
extern const FONT *const font[MAX_FONT];
// The size of a font: the height of its "E".
int qem_font_size(const FONT *f);

// Pixel runs of an image by pixel index y * 64 + x, start to end - 1.
void setPixel(BYTE *img, int start, int end);
void clrPixel(BYTE *img, int start, int end);
BOOL getPixel(const BYTE *img, int start, int end);

// The character at *pos, a backslash escape resolved; *pos moves past it.
BYTE getCh(const char *text, int *pos);

// Draws one glyph centred in a box of the image, painting the whole box; the glyph's width, 0
// when no font is that small or the font has no such character.
int setButtonCharacterDirect(BYTE *img, int row, int column, int height, int width, int font_size,
                             BOOL vertical, BOOL reverse, BYTE ch);
int setButtonCharacter(QEM_PORT *lp, int button, int row, int column, int height, int width,
                       int font_size, BOOL reverse, BYTE ch);
// Mirrors a button text into the four debug lines of a physical button.
void setQEMDebugButtonText(int port, int button, int start_line, int end_line, const char *text);
// The invitation image's text: the automatic font choice in lines top to bottom.
void qem_draw_text(BYTE *image, const char *text, int top, int bottom, int push);
