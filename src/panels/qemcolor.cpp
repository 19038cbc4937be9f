// Colour arithmetic of the panels: brightness scaling and highlight colours, RGB to hue,
// saturation and value and back, colour classes and the sorted order of the named-colour
// library, and the colour words of the configuration text.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

#include "log/logger.h"
#include "panels/qem.h"
#include "port/files.h"

DWORD colors[QEM_COLOR_REGISTERS][QEM_REGISTER_COLORS];
BYTE sorted_colors[2][QEM_LIBRARY_COLORS];

// The CSS and SVG colour keywords, alphabetical, without aqua, black, darkgrey, darkslategrey,
// dimgrey, fuchsia, grey, lightgray, lightslategrey, slategrey and yellowgreen.
const QEM_COLOR_NAME ColorSpec[QEM_COLOR_NAMES] = {
    {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7},
    {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF},
    {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},
    {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF},
    {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0},
    {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50},
    {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},
    {"darkgreen", 0x006400},
    {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},
    {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},
    {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},
    {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22},
    {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xADFF2F},
    {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},
    {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00},
    {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},
    {"magenta", 0xFF00FF},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080},
    {"oldlace", 0xFDF5E6},
    {"olive", 0x808000},
    {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500},
    {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},
    {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},
    {"purple", 0x800080},
    {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},
    {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0},
    {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},
    {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C},
    {"teal", 0x008080},
    {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3},
    {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00},
};

namespace {

struct hsv {
    float h, s, v;
};

hsv to_hsv(DWORD rgb) {
    float r = static_cast<float>((rgb >> 16) & 0xFF) / 255.0f;
    float g = static_cast<float>((rgb >> 8) & 0xFF) / 255.0f;
    float b = static_cast<float>(rgb & 0xFF) / 255.0f;
    float mx = std::max(r, std::max(g, b));
    float mn = std::min(r, std::min(g, b));
    float d = mx - mn;
    float h = 0;
    if (d != 0) {
        if (mx == r)
            h = 60.0f * ((g - b) / d);
        else if (mx == g)
            h = 60.0f * ((b - r) / d + 2.0f);
        else
            h = 60.0f * ((r - g) / d + 4.0f);
        if (h < 0)
            h += 360.0f;
    }
    float s = mx == 0 ? 0.0f : d / mx;
    return {h, s, mx};
}

DWORD component(float x) {
    return static_cast<DWORD>(255.0f * x) & 0xFF;
}

DWORD from_hsv(float h_deg, float s, float v, bool black_out_of_range) {
    if (s == 0) {
        DWORD c = component(v);
        return (c << 16) | (c << 8) | c;
    }
    float h = h_deg >= 360.0f ? 0.0f : h_deg / 60.0f;
    int e = static_cast<int>(h); // truncates towards zero
    float f = h - static_cast<float>(e);
    float p = (1 - s) * v;
    float q = (1 - s * f) * v;
    float t = (1 - s * (1 - f)) * v;
    float r, g, b;
    switch (e) {
    case 0:
        r = v, g = t, b = p;
        break;
    case 1:
        r = q, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = t;
        break;
    case 3:
        r = p, g = q, b = v;
        break;
    case 4:
        r = t, g = p, b = v;
        break;
    case 5:
        r = v, g = p, b = q;
        break;
    default:
        if (black_out_of_range)
            return 0;
        r = g = b = 0;
        break;
    }
    return (component(r) << 16) | (component(g) << 8) | component(b);
}

} // namespace

DWORD adj_color(DWORD rgb, int direction, int brightness) {
    hsv c = to_hsv(rgb);
    float a = static_cast<float>(brightness & 0xFF);
    float v, s;
    if (direction == 1) {
        v = std::min(1.0f, a / 100.0f + c.v);
        s = 0.75f * c.s;
    } else {
        v = a * c.v / 100.0f;
        s = c.s;
    }
    return from_hsv(c.h, s, v, true);
}

DWORD high_color(DWORD rgb) {
    return adj_color(rgb, 1, 100);
}

DWORD low_color(DWORD rgb, int brightness) {
    return adj_color(rgb, 0, brightness);
}

void RGBtoHSL(DWORD rgb, int *h, int *s, int *l) {
    hsv c = to_hsv(rgb);
    *h = static_cast<int>(c.h);
    *s = static_cast<int>(100.0f * c.s);
    *l = static_cast<int>(100.0f * c.v);
}

DWORD HSLtoRGB(int h, int s, int l) {
    return from_hsv(static_cast<float>(h), static_cast<float>(s) / 100.0f,
                    static_cast<float>(l) / 100.0f, true);
}

int colorClass(int h, int s, int l) {
    if (l <= 14)
        return 0;
    if (s <= 24 && l > 85)
        return 8;
    if (s <= 24)
        return 1;
    if (h >= 30 && h <= 89)
        return 3;
    if (h >= 90 && h <= 149)
        return 4;
    if (h >= 150 && h <= 209)
        return 5;
    if (h >= 210 && h <= 269)
        return 6;
    if (h >= 270 && h <= 329)
        return 7;
    return 2;
}

int sortColor(int a, int b) {
    int ha, sa, la, hb, sb, lb;
    RGBtoHSL(ColorSpec[a].rgb, &ha, &sa, &la);
    RGBtoHSL(ColorSpec[b].rgb, &hb, &sb, &lb);
    int ca = colorClass(ha, sa, la), cb = colorClass(hb, sb, lb);
    if (ca != cb)
        return ca < cb ? -1 : 1;
    if (ha < 30)
        ha += 360;
    if (hb < 30)
        hb += 360;
    if (ha != hb)
        return ha < hb ? -1 : 1;
    if (la != lb)
        return la < lb ? -1 : 1;
    if (sa != sb)
        return sa < sb ? -1 : 1;
    return 0;
}

void qem_sort_colors() {
    for (int i = 0; i < QEM_LIBRARY_COLORS; i++)
        sorted_colors[0][i] = sorted_colors[1][i] = static_cast<BYTE>(i);
    std::stable_sort(sorted_colors[1], sorted_colors[1] + QEM_LIBRARY_COLORS,
                     [](BYTE a, BYTE b) { return sortColor(a, b) < 0; });
}

BOOL decodeColor(OPTION *option, const char *text) {
    DWORD rgb = 0;
    bool have = false;
    int r, g, b;
    char tail;
    size_t len = strlen(text);
    auto hex6 = [](const char *s) {
        for (int i = 0; i < 6; i++)
            if (!isxdigit(static_cast<unsigned char>(s[i])))
                return false;
        return s[6] == 0;
    };
    if (sscanf(text, "%d-%d-%d%c", &r, &g, &b, &tail) == 3) {
        if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
            return FALSE;
        rgb = (static_cast<DWORD>(r) << 16) | (static_cast<DWORD>(g) << 8) | static_cast<DWORD>(b);
        have = true;
    } else if (len == 6 && hex6(text)) {
        rgb = static_cast<DWORD>(strtoul(text, nullptr, 16));
        have = true;
    } else if (len == 7 && text[0] == '#' && hex6(text + 1)) {
        // The form the profile editor writes an item's colour in.
        rgb = static_cast<DWORD>(strtoul(text + 1, nullptr, 16));
        have = true;
    } else {
        for (const auto &c : ColorSpec)
            if (!strcasecmp(text, c.name)) {
                rgb = c.rgb;
                have = true;
                break;
            }
    }
    if (!have && !strncasecmp(text, "USER", 4)) {
        char *end = nullptr;
        long n = strtol(text + 4, &end, 10);
        if (end != text + 4 && *end == 0 && n >= 1 && n <= 10) {
            option->color = option->color_high = static_cast<DWORD>(n) * 0x1000000u + 1;
            return TRUE;
        }
        return FALSE;
    }
    if (!have) {
        char *end = nullptr;
        unsigned long n = strtoul(text, &end, 10);
        if (end == text || *end != 0)
            return FALSE;
        option->color = static_cast<DWORD>(n);
        if (n == 0) {
            option->color_high = 0;
            return TRUE;
        }
        option->color_high = high_color(option->color - 1) + 1;
        return TRUE;
    }
    option->color = rgb + 1;
    option->color_high = high_color(rgb) + 1;
    return TRUE;
}

// ---- Frame capture --------------------------------------------------------------------------

namespace {
FILE *fp_capture = nullptr;
std::mutex capture_mutex;
} // namespace

void start_capture() {
    std::lock_guard<std::mutex> guard(capture_mutex);
    if (fp_capture || !qem_debug(0x10))
        return;
    char path[300];
    fileuser_path_translate(path, sizeof path, "capture.bin");
    if (path[0])
        fp_capture = fopen(path, "wb");
}

void capture(const BYTE *data, size_t length) {
    std::lock_guard<std::mutex> guard(capture_mutex);
    if (fp_capture && qem_debug(0x10))
        fwrite(data, 1, length, fp_capture);
}

void end_capture() {
    std::lock_guard<std::mutex> guard(capture_mutex);
    if (fp_capture && qem_debug(0x10)) {
        fclose(fp_capture);
        fp_capture = nullptr;
    }
}

// ---- Button capture -------------------------------------------------------------------------

namespace {

void put32(BYTE *p, DWORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
    p[2] = static_cast<BYTE>(v >> 16);
    p[3] = static_cast<BYTE>(v >> 24);
}

// The colour of pixel (x, y) of one 380 x 316 button picture.
DWORD capture_pixel(const BYTE *image, DWORD c, DWORD c20, DWORD c50, int x, int y) {
    DWORD colour;
    if (x < 2 || x > 377 || y < 2 || y > 313)
        colour = 0;
    else if (x < 18 || x >= 362 || y < 18 || y > 297)
        colour = 0x221A0C;
    else if (x < 20 || x >= 360 || y < 20 || y > 295)
        colour = 0;
    else if (x < 30 || x >= 350 || y < 30 || y > 285)
        colour = c;
    else {
        int bx = (x - 30) / 5, by = (y - 30) / 8;
        bool ink = image[by * 8 + bx / 8] & (0x80 >> (bx % 8));
        if (!ink)
            colour = c;
        else if ((x - 30) % 5 == 0 || (y - 30) % 8 == 0)
            colour = c50;
        else
            colour = c20;
    }
    if (x >= 20 && x < 360 && y >= 20 && y <= 295 &&
        (332 - x) * (332 - x) + (316 - y) * (316 - y) > 99856)
        colour = adj_color(colour, 1, 5);
    return colour;
}

} // namespace

// Finds the first free capture file number from 1 to 999; 0 when all exist.
unsigned qem_capture_next_number(char *path, size_t size) {
    for (unsigned n = 1; n <= 999; n++) {
        char name[40];
        snprintf(name, sizeof name, "button_capture_%03u.bmp", n);
        fileuser_path_translate(path, size, name);
        FILE *f = path[0] ? fopen(path, "rb") : nullptr;
        if (!f)
            return n;
        fclose(f);
    }
    return 0;
}

void make_button_image_capture(QEM_PORT *lp, int panel) {
    const char *name = lp->panel_root_node ? lp->panel_root_node->name : "";
    char path[300];
    if (!qem_capture_next_number(path, sizeof path)) {
        dbg_printf("\nQEM too many button capture files");
        return;
    }
    FILE *f = fopen(path, "wb");
    if (!f) {
        dbg_printf("\nQEM[%d]: %s %d/%d - cannot create button capture file %s", lp->port, name,
                   panel + 1, lp->panels_per_port, path);
        return;
    }
    dbg_printf("\nQEM[%d]: %s %d/%d - begin button capture file %s", lp->port, name, panel + 1,
               lp->panels_per_port, path);
    constexpr int W = 6080, H = 316;
    BYTE header[54] = {'B', 'M'};
    put32(header + 2, 5763894);
    put32(header + 10, 54);
    put32(header + 14, 40);
    put32(header + 18, W);
    put32(header + 22, static_cast<DWORD>(-H));
    header[26] = 1;
    header[28] = 24;
    put32(header + 34, 5763840);
    fwrite(header, 1, sizeof header, f);
    DWORD c[16], c20[16], c50[16];
    bool exists[16];
    for (int b = 0; b < 16; b++) {
        int pn, bn;
        exists[b] = getRealButton(lp, b, &pn, &bn);
        c[b] = exists[b] ? lp->button_color[b] & 0xFFFFFF : 0;
        c20[b] = low_color(c[b], 20);
        c50[b] = low_color(c[b], 50);
    }
    static const BYTE blank[QEM_IMAGE_BYTES] = {};
    std::vector<BYTE> row(W * 3);
    for (int y = 0; y < H; y++) {
        for (int b = 0; b < 16; b++) {
            const BYTE *image = exists[b] ? lp->button_image[b] : blank;
            for (int x = 0; x < 380; x++) {
                DWORD v = capture_pixel(image, c[b], c20[b], c50[b], x, y);
                BYTE *p = row.data() + (b * 380 + x) * 3;
                p[0] = static_cast<BYTE>(v);
                p[1] = static_cast<BYTE>(v >> 8);
                p[2] = static_cast<BYTE>(v >> 16);
            }
        }
        fwrite(row.data(), 1, row.size(), f);
    }
    fclose(f);
    dbg_printf("\nQEM[%d]: %s %d/%d - end button capture file %s", lp->port, name, panel + 1,
               lp->panels_per_port, path);
}
