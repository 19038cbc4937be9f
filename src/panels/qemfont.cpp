// The panels' five bitmap fonts, built at compile time. One set of bold sans-serif glyphs is
// drawn here as pixel art on a cell of nine rows (capitals in rows 0-6, descenders in rows 7-8);
// ss9, ss8 and ss5 scale it to their capital heights and widths, ss7 is the art itself, and the
// narrow hex7 has glyphs of its own for digits and the hexadecimal letters.
#include "panels/qemimage.h"

namespace {

// Codes 32 to 134: rows separated by '|', 'X' ink; missing rows are blank.
constexpr const char *base_art[] = {
    "...",                                                            // space
    "XX|XX|XX|XX|XX||XX",                                             // !
    "X.X|X.X",                                                        // "
    "|.X.X.|XXXXX|.X.X.|.X.X.|XXXXX|.X.X.",                           // #
    "..X..|.XXXX|X.X..|.XXX.|..X.X|XXXX.|..X..",                      // $
    "XX....X|XX...X.|....X..|...X...|..X....|.X...XX|X....XX",        // %
    ".XX...|X..X..|X..X..|.XX...|X..X.X|X...X.|.XXX.X",               // &
    "XX|XX|X.",                                                       // '
    "..XX|.XX.|XX..|XX..|XX..|.XX.|..XX",                             // (
    "XX..|.XX.|..XX|..XX|..XX|.XX.|XX..",                             // )
    "|X.X.X|.XXX.|XXXXX|.XXX.|X.X.X",                                 // *
    "|..XX..|..XX..|XXXXXX|XXXXXX|..XX..|..XX..",                     // +
    "|||||XX|XX|X.",                                                  // ,
    "|||XXXX",                                                        // -
    "|||||XX|XX",                                                     // .
    "...XX|...XX|..XX.|..X..|.XX..|XX...|XX...",                      // /
    ".XXXX.|XX..XX|XX..XX|XX..XX|XX..XX|XX..XX|.XXXX.",               // 0
    "..XX.|.XXX.|XXXX.|..XX.|..XX.|..XX.|XXXXX",                      // 1
    ".XXXX.|XX..XX|....XX|...XX.|..XX..|.XX...|XXXXXX",               // 2
    ".XXXX.|XX..XX|....XX|..XXX.|....XX|XX..XX|.XXXX.",               // 3
    "....XX.|...XXX.|..XXXX.|.XX.XX.|XXXXXXX|....XX.|....XX.",        // 4
    "XXXXXX|XX....|XXXXX.|....XX|....XX|XX..XX|.XXXX.",               // 5
    "..XXX.|.XX...|XX....|XXXXX.|XX..XX|XX..XX|.XXXX.",               // 6
    "XXXXXX|....XX|...XX.|..XX..|..XX..|.XX...|.XX...",               // 7
    ".XXXX.|XX..XX|XX..XX|.XXXX.|XX..XX|XX..XX|.XXXX.",               // 8
    ".XXXX.|XX..XX|XX..XX|.XXXXX|....XX|...XX.|.XXX..",               // 9
    "||XX|XX||XX|XX",                                                 // :
    "||XX|XX||XX|XX|X.",                                              // ;
    "...XX|..XX.|.XX..|XX...|.XX..|..XX.|...XX",                      // <
    "||XXXXX||XXXXX",                                                 // =
    "XX...|.XX..|..XX.|...XX|..XX.|.XX..|XX...",                      // >
    ".XXXX.|XX..XX|....XX|...XX.|..XX..||..XX..",                     // ?
    ".XXXXX.|X.....X|X.XXX.X|X.X.X.X|X.XXXX.|X......|.XXXXX.",        // @
    "...XX...|..XXXX..|.XX..XX.|XX....XX|XXXXXXXX|XX....XX|XX....XX", // A
    "XXXXXXX.|XX....XX|XX....XX|XXXXXXX.|XX....XX|XX....XX|XXXXXXX.", // B
    "..XXXXX.|.XX...XX|XX......|XX......|XX......|.XX...XX|..XXXXX.", // C
    "XXXXXX..|XX...XX.|XX....XX|XX....XX|XX....XX|XX...XX.|XXXXXX..", // D
    "XXXXXXXX|XX......|XX......|XXXXXXX.|XX......|XX......|XXXXXXXX", // E
    "XXXXXXXX|XX......|XX......|XXXXXXX.|XX......|XX......|XX......", // F
    "..XXXXX.|.XX...XX|XX......|XX..XXXX|XX....XX|.XX...XX|..XXXXX.", // G
    "XX....XX|XX....XX|XX....XX|XXXXXXXX|XX....XX|XX....XX|XX....XX", // H
    "XXXX|.XX.|.XX.|.XX.|.XX.|.XX.|XXXX",                             // I
    "....XXX|.....XX|.....XX|.....XX|XX...XX|XX...XX|.XXXXX.",        // J
    "XX...XX|XX..XX.|XX.XX..|XXXX...|XX.XX..|XX..XX.|XX...XX",        // K
    "XX.....|XX.....|XX.....|XX.....|XX.....|XX.....|XXXXXXX",        // L
    "XX......XX|XXX....XXX|XXXX..XXXX|XX.XXXX.XX|XX..XX..XX|XX......XX|"
    "XX......XX",                                                     // M
    "XX....XX|XXX...XX|XXXX..XX|XX.XX.XX|XX..XXXX|XX...XXX|XX....XX", // N
    "..XXXX..|.XX..XX.|XX....XX|XX....XX|XX....XX|.XX..XX.|..XXXX..", // O
    "XXXXXXX.|XX....XX|XX....XX|XXXXXXX.|XX......|XX......|XX......", // P
    "..XXXX..|.XX..XX.|XX....XX|XX....XX|XX..X.XX|.XX..XX.|..XXX.XX", // Q
    "XXXXXXX.|XX....XX|XX....XX|XXXXXXX.|XX..XX..|XX...XX.|XX....XX", // R
    ".XXXXXX.|XX....XX|XX......|.XXXXXX.|......XX|XX....XX|.XXXXXX.", // S
    "XXXXXXXX|...XX...|...XX...|...XX...|...XX...|...XX...|...XX...", // T
    "XX....XX|XX....XX|XX....XX|XX....XX|XX....XX|XX....XX|.XXXXXX.", // U
    "XX....XX|XX....XX|XX....XX|.XX..XX.|.XX..XX.|..XXXX..|...XX...", // V
    "XX......XX|XX......XX|XX..XX..XX|XX..XX..XX|XX.XXXX.XX|XXXX..XXXX|"
    "XX......XX",                                                            // W
    "XX....XX|.XX..XX.|..XXXX..|...XX...|..XXXX..|.XX..XX.|XX....XX",        // X
    "XX....XX|.XX..XX.|..XXXX..|...XX...|...XX...|...XX...|...XX...",        // Y
    "XXXXXXXX|.....XX.|....XX..|...XX...|..XX....|.XX.....|XXXXXXXX",        // Z
    "XXXX|XX..|XX..|XX..|XX..|XX..|XXXX",                                    // [
    "XX...|XX...|.XX..|..X..|..XX.|...XX|...XX",                             // backslash
    "XXXX|..XX|..XX|..XX|..XX|..XX|XXXX",                                    // ]
    "..XX..|.XXXX.|XX..XX",                                                  // ^
    "|||||||XXXXXX",                                                         // _
    "XX.|.XX",                                                               // `
    "||.XXXX.|....XX|.XXXXX|XX..XX|.XXXXX",                                  // a
    "XX....|XX....|XXXXX.|XX..XX|XX..XX|XX..XX|XXXXX.",                      // b
    "||.XXXX.|XX..XX|XX....|XX..XX|.XXXX.",                                  // c
    "....XX|....XX|.XXXXX|XX..XX|XX..XX|XX..XX|.XXXXX",                      // d
    "||.XXXX.|XX..XX|XXXXXX|XX....|.XXXXX",                                  // e
    "..XXX|.XX..|XXXXX|.XX..|.XX..|.XX..|.XX..",                             // f
    "||.XXXXX|XX..XX|XX..XX|XX..XX|.XXXXX|....XX|.XXXX.",                    // g
    "XX....|XX....|XXXXX.|XX..XX|XX..XX|XX..XX|XX..XX",                      // h
    "XX||XX|XX|XX|XX|XX",                                                    // i
    "..XX||..XX|..XX|..XX|..XX|..XX|..XX|XXX.",                              // j
    "XX....|XX....|XX..XX|XX.XX.|XXXX..|XX.XX.|XX..XX",                      // k
    "XX|XX|XX|XX|XX|XX|XX",                                                  // l
    "||XXXXXXXX.|XX..XX..XX|XX..XX..XX|XX..XX..XX|XX..XX..XX",               // m
    "||XXXXX.|XX..XX|XX..XX|XX..XX|XX..XX",                                  // n
    "||.XXXX.|XX..XX|XX..XX|XX..XX|.XXXX.",                                  // o
    "||XXXXX.|XX..XX|XX..XX|XX..XX|XXXXX.|XX....|XX....",                    // p
    "||.XXXXX|XX..XX|XX..XX|XX..XX|.XXXXX|....XX|....XX",                    // q
    "||XX.XX|XXX..|XX...|XX...|XX...",                                       // r
    "||.XXXXX|XX....|.XXXX.|....XX|XXXXX.",                                  // s
    "|.XX..|XXXXX|.XX..|.XX..|.XX..|..XXX",                                  // t
    "||XX..XX|XX..XX|XX..XX|XX..XX|.XXXXX",                                  // u
    "||XX..XX|XX..XX|XX..XX|.XXXX.|..XX..",                                  // v
    "||X.....X|X.....X|X..X..X|X.X.X.X|.X...X.",                             // w
    "||XX..XX|.XXXX.|..XX..|.XXXX.|XX..XX",                                  // x
    "||XX..XX|XX..XX|XX..XX|XX..XX|.XXXXX|....XX|.XXXX.",                    // y
    "||XXXXXX|...XX.|..XX..|.XX...|XXXXXX",                                  // z
    "..XX|.XX.|.XX.|XX..|.XX.|.XX.|..XX",                                    // {
    "XX|XX|XX|XX|XX|XX|XX|XX|XX",                                            // |
    "XX..|.XX.|.XX.|..XX|.XX.|.XX.|XX..",                                    // }
    "|||.XX..X|X..XX.",                                                      // ~
    "XXXXXXX|XXXXXXX|XXXXXXX|XXXXXXX|XXXXXXX|XXXXXXX|XXXXXXX",               // 127 block
    "..X.....|.XX.....|XXXXXXX.|.XX...XX|..X...XX|......XX|..XXXXX.",        // 128 back
    "|.....X..|.....XX.|XXXXXXXX|.....XX.|.....X..",                         // 129 right
    "XXXXX...|....XX..|.....X..|.....X..|...XXXXX|....XXX.|.....X..",        // 130 down
    "XXXXXXXXX|X...XXXXX|X.....XXX|X....X.XX|X...X...X|X..X....X|XXXXXXXXX", // 131
    "XXXXXXXXX|X..X....X|X...X...X|X....X.XX|X.....XXX|X...XXXXX|XXXXXXXXX", // 132
    "|XX.XXXXX||XX.XXXXX||XX.XXXXX",                                         // 133 list
    "...X...|..XXX..|.XXXXX.|XXXXXXX|.XXXXX.|..XXX..|...X...",               // 134 diamond
};

// Codes 32 to 70 of the narrow font.
constexpr const char *hex_art[] = {
    "..",                                 // space
    "X|X|X|X|X||X",                       // !
    "X.X|X.X",                            // "
    "|.X.X|XXXX|.X.X|XXXX|.X.X",          // #
    ".X.|XXX|X..|XXX|..X|XXX|.X.",        // $
    "X.X|..X|.X.|.X.|.X.|X..|X.X",        // %
    ".X..|X.X.|.X..|X.X.|X..X|X.X.|.X.X", // &
    "X|X",                                // '
    ".X|X.|X.|X.|X.|X.|.X",               // (
    "X.|.X|.X|.X|.X|.X|X.",               // )
    "|X.X|.X.|XXX|.X.|X.X",               // *
    "||.X.|XXX|.X.",                      // +
    "|||||.X|X.",                         // ,
    "|||XXX",                             // -
    "||||||X",                            // .
    "..X|..X|.X.|.X.|.X.|X..|X..",        // /
    ".XX.|X..X|X..X|X..X|X..X|X..X|.XX.", // 0
    ".X|XX|.X|.X|.X|.X|.X",               // 1
    ".XX.|X..X|...X|..X.|.X..|X...|XXXX", // 2
    "XXX.|...X|...X|.XX.|...X|...X|XXX.", // 3
    "..X.|.XX.|X.X.|X.X.|XXXX|..X.|..X.", // 4
    "XXXX|X...|XXX.|...X|...X|X..X|.XX.", // 5
    ".XX.|X...|X...|XXX.|X..X|X..X|.XX.", // 6
    "XXXX|...X|..X.|..X.|.X..|.X..|.X..", // 7
    ".XX.|X..X|X..X|.XX.|X..X|X..X|.XX.", // 8
    ".XX.|X..X|X..X|.XXX|...X|...X|.XX.", // 9
    "||X|||X",                            // :
    "||.X|||.X|X.",                       // ;
    "|..X|.X.|X..|.X.|..X",               // <
    "||XXX||XXX",                         // =
    "|X..|.X.|..X|.X.|X..",               // >
    "XX.|..X|..X|.X.|.X.||.X.",           // ?
    ".XX.|X..X|X.XX|X.XX|X.X.|X...|.XXX", // @
    ".XX.|X..X|X..X|XXXX|X..X|X..X|X..X", // A
    "XXX.|X..X|X..X|XXX.|X..X|X..X|XXX.", // B
    ".XX.|X..X|X...|X...|X...|X..X|.XX.", // C
    "XXX.|X..X|X..X|X..X|X..X|X..X|XXX.", // D
    "XXXX|X...|X...|XXX.|X...|X...|XXXX", // E
    "XXXX|X...|X...|XXX.|X...|X...|X...", // F
};

constexpr int BASE_CAP = 7;  // capital rows of the art
constexpr int BASE_CELL = 9; // rows of the art's cell
constexpr int MAX_ART_WIDTH = 16;

// How a font is made from the art: its capital height and, for every width of the art, the
// width of the scaled glyph.
struct SCALE {
    int cap;
    int width[MAX_ART_WIDTH];
};

struct ART {
    int width;
    bool ink[BASE_CELL][MAX_ART_WIDTH];
};

constexpr ART parse(const char *s) {
    ART a{};
    int row = 0, col = 0;
    for (; *s; s++) {
        if (*s == '|') {
            row++;
            col = 0;
            continue;
        }
        if (row < BASE_CELL && col < MAX_ART_WIDTH)
            a.ink[row][col] = *s == 'X';
        col++;
        if (col > a.width)
            a.width = col;
    }
    return a;
}

template <size_t N>
constexpr FONT make_font(const char *const (&art)[N], const SCALE &scale, BYTE space_width) {
    FONT f{};
    f.start_char = 32;
    f.end_char = static_cast<BYTE>(32 + N - 1);
    f.space_width = space_width;
    int offset = 0;
    int cell = scale.cap + (BASE_CELL - BASE_CAP);
    for (size_t c = 0; c < N; c++) {
        ART a = parse(art[c]);
        int w = a.width < MAX_ART_WIDTH ? scale.width[a.width] : a.width;
        bool ink[BASE_CELL + 4][MAX_ART_WIDTH * 2] = {};
        int first = -1, last = -1;
        for (int y = 0; y < cell; y++) {
            // Capital rows are scaled; the descender keeps its two rows.
            int sy = y < scale.cap ? (2 * y + 1) * BASE_CAP / (2 * scale.cap)
                                   : BASE_CAP + (y - scale.cap);
            for (int x = 0; x < w; x++) {
                int sx = (2 * x + 1) * a.width / (2 * w);
                ink[y][x] = a.ink[sy][sx];
                if (ink[y][x]) {
                    if (first < 0)
                        first = y;
                    last = y;
                }
            }
        }
        FONT_CHAR_INFO &info = f.info[c];
        info.width = static_cast<BYTE>(w);
        info.top = static_cast<BYTE>(first < 0 ? 0 : first);
        info.height = static_cast<BYTE>(first < 0 ? 0 : last - first + 1);
        info.offset = static_cast<WORD>(offset);
        int row_bytes = (w + 7) / 8;
        for (int y = 0; y < info.height; y++)
            for (int x = 0; x < w; x++)
                if (ink[info.top + y][x])
                    f.data[offset + y * row_bytes + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
        offset += info.height * row_bytes;
    }
    return f;
}

constexpr SCALE ss9_scale = {9, {0, 2, 3, 4, 6, 8, 9, 10, 11, 12, 14, 15, 16, 18, 19, 20}};
constexpr SCALE ss8_scale = {8, {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
constexpr SCALE ss7_scale = {7, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
constexpr SCALE ss5_scale = {5, {0, 1, 1, 2, 3, 3, 4, 5, 5, 6, 7, 7, 8, 9, 9, 10}};

constexpr FONT ss9 = make_font(base_art, ss9_scale, 3);
constexpr FONT ss8 = make_font(base_art, ss8_scale, 3);
constexpr FONT ss7 = make_font(base_art, ss7_scale, 2);
constexpr FONT ss5 = make_font(base_art, ss5_scale, 2);
constexpr FONT hex7 = make_font(hex_art, ss7_scale, 1);

// The metrics the layout depends on.
constexpr const FONT_CHAR_INFO &glyph(const FONT &f, char c) {
    return f.info[static_cast<BYTE>(c) - f.start_char];
}
constexpr int tallest(const FONT &f) {
    int t = 0;
    for (int c = 0; c <= f.end_char - f.start_char; c++)
        if (f.info[c].top + f.info[c].height > t)
            t = f.info[c].top + f.info[c].height;
    return t;
}
constexpr bool digits_within(const FONT &f, int low, int high) {
    for (char c = '0'; c <= '9'; c++)
        if (glyph(f, c).width < low || glyph(f, c).width > high)
            return false;
    return true;
}
constexpr bool metrics(const FONT &f, int end, int space, int ew, int eh, int cell, int dlow,
                       int dhigh) {
    return f.end_char == end && f.space_width == space && glyph(f, 'E').width == ew &&
           glyph(f, 'E').height == eh && glyph(f, 'E').top == 0 && tallest(f) == cell &&
           digits_within(f, dlow, dhigh);
}
static_assert(metrics(ss9, 134, 3, 11, 9, 11, 8, 11));
static_assert(metrics(ss8, 134, 3, 9, 8, 10, 5, 8));
static_assert(metrics(ss7, 134, 2, 8, 7, 9, 5, 7));
static_assert(metrics(ss5, 134, 2, 5, 5, 7, 3, 5));
static_assert(metrics(hex7, 70, 1, 4, 7, 7, 2, 4));

} // namespace

const FONT *const font[MAX_FONT] = {&ss9, &ss8, &ss7, &ss5, &hex7, nullptr};

int qem_font_size(const FONT *f) {
    return f && 'E' >= f->start_char && 'E' <= f->end_char ? f->info['E' - f->start_char].height
                                                           : 0;
}
