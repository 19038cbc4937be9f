// The information, firmware and debug log pages ("HT"), the debug history that the screen
// fills, the terminal page a browser follows, and the web keyboard ("DBC"/"DBQ"). Owns the
// history ring, the terminal page and its overflow ring (all under cs_dbgh) and the key ring.
#include "web/api/wapi_debug.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "core/folders.h"
#include "core/syscheck.h"
#include "core/version.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "frontpanel/frontpanel.h"
#include "log/keys.h"
#include "log/logger.h"
#include "net/net.h"
#include "port/win32.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_rights.h"
#include "web/websocket.h"
#include "web/wsession.h"

namespace {

constexpr size_t HT_HEADER_MAX = 64;     // "WE" ... page name and its NUL
constexpr size_t HT_MESSAGE_SIZE = 1024; // one page message as built
constexpr size_t PAGE_LINE_SOFT = 511;   // a page message ends at the next line past this
constexpr size_t PAGE_LINE_HARD = 1007;  // and is cut past this
constexpr size_t LINES_GATHERED = 1008;  // the "A" messages of one send
constexpr size_t TERM2_MESSAGE = 512;    // overflow lines are gathered up to this
constexpr int TERM_PAGE_LAST = 4094;     // the last position the terminal page fills
constexpr size_t DBS_PARAM_MAX = 63;
constexpr BYTE ESC = 0x1B;
constexpr const char *DBGH_PAGE = "ZEBDBGH";

// ---- The history and the terminal page, under cs_dbgh ----

CRITICAL_SECTION cs_dbgh;
bool cs_dbgh_made; // set once, by the single-threaded start
std::atomic<bool> dbgh_ready;

BYTE dbgh_buffer[DBGH_BUFFER_SIZE];
DWORD dbgh_put, dbgh_len;   // next write position, bytes held
DWORD dbgh_put2, dbgh_len2; // the same at the last newline
BOOL dbgh_recording;

BYTE term_buffer[TERM_BUFFER_SIZE];
int term_put; // 0 until the first clear of a debug page
BYTE term2_buffer[TERM2_BUFFER_SIZE];
int term2_put, term2_put2;
// Counts the clears of a debug page: a connection that sees a new number reads the new page
// from its start. The websocket task resets its own positions, so a screen writer never waits
// for the client lock (it may hold the remote terminal's lock, which a report takes inside it).
DWORD term_page_no;

BYTE lastcommand[4]; // the characters since the last ESC, four at most
int lastcommand_len;

// Per connection, touched by the websocket task alone: the page number its positions belong
// to, and whether its terminal read stopped inside a line (the next read goes on there).
DWORD term_page_seen[MAX_WEBSOCKET];
bool term_inside_line[MAX_WEBSOCKET];

// ---- The web keyboard ring: one writer, one reader ----

int webterm_keyboard_buffer[WEBTERM_KBD_SIZE];
std::atomic<int> webterm_keyboard_put, webterm_keyboard_get;

DWORD ring_next(DWORD pos) {
    return (pos + 1) % DBGH_BUFFER_SIZE;
}

int term2_next(int pos) {
    return (pos + 1) % TERM2_BUFFER_SIZE;
}

struct dbgh_hold {
    dbgh_hold() { EnterCriticalSection(&cs_dbgh); }
    ~dbgh_hold() { LeaveCriticalSection(&cs_dbgh); }
    dbgh_hold(const dbgh_hold &) = delete;
    dbgh_hold &operator=(const dbgh_hold &) = delete;
};

// The text a byte of log or outside text takes in a page message: the page inserts the content
// as markup, so the characters that could open or close markup go as character references.
const char *html_reference(BYTE c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&#39;";
    default:
        return nullptr;
    }
}

size_t escaped_size(BYTE c) {
    const char *r = html_reference(c);
    return r ? strlen(r) : 1;
}

// Writes c, escaped, at out; the bytes written.
size_t escaped_put(BYTE *out, BYTE c) {
    const char *r = html_reference(c);
    if (!r) {
        *out = c;
        return 1;
    }
    size_t n = strlen(r);
    memcpy(out, r, n);
    return n;
}

// One page message: the header "WE" NUL "00" NUL "HT" user NUL page NUL, a letter and content.
struct page_message {
    BYTE b[HT_MESSAGE_SIZE];
    size_t n = 0;
    BYTE head[HT_HEADER_MAX];
    size_t head_length = 0;

    // FALSE (with a warning) when the header would pass its 64 bytes.
    bool header(const char *user, const char *page) {
        size_t u = strlen(user), p = strlen(page);
        if (8 + u + 1 + p + 1 > HT_HEADER_MAX) {
            report_error(ERR_WARNING, "Web: page request with an over-long user or page name");
            return false;
        }
        memcpy(head,
               "WE\0"
               "00\0"
               "HT",
               8);
        memcpy(head + 8, user, u + 1);
        memcpy(head + 9 + u, page, p + 1);
        head_length = 8 + u + 1 + p + 1;
        return true;
    }
    // A page request's message: FALSE when there is no websocket to send on or the header does
    // not fit.
    bool open(const char *user, const char *page) { return wapi_tx_fnc && header(user, page); }
    void begin(char letter) {
        memcpy(b, head, head_length);
        n = head_length;
        b[n++] = static_cast<BYTE>(letter);
    }
    char *at() { return reinterpret_cast<char *>(b + n); }
    size_t room() const { return sizeof b - n; }
    void grow(int written) {
        if (written > 0)
            n += static_cast<size_t>(written);
    }
    void text(const char *t) { grow(MySnprintf(at(), room(), "%s", t)); }
    void put(BYTE c) {
        if (n < sizeof b)
            b[n++] = c;
    }
    // A byte of log text, escaped; FALSE (nothing put) when it would take the message past
    // limit bytes.
    bool put_text(BYTE c, size_t limit) {
        size_t k = escaped_size(c);
        if (n + k > limit || n + k > sizeof b)
            return false;
        n += escaped_put(b + n, c);
        return true;
    }

    void send(WORD slot, BOOL immediate) const {
        wapi_send_htmlmsg(slot, b, static_cast<WORD>(n), immediate);
    }
};

// Whether the request comes from the connection's own user, who may open the page (the debug
// log or the terminal: an administrator's), and not through the service session id (which
// carries no user's rights, whatever name it gives).
bool slot_admin(WORD slot, const char *user, const char *page) {
    char own[HT_HEADER_MAX] = {};
    BOOL service = FALSE;
    if (!websocket_slot_user(slot, own, sizeof own, &service) || service)
        return false;
    return strcmp(own, user) == 0 && wapi_rights_may_open(page, wapi_user_is_admin(user));
}

void refuse(const char *what, const char *user) {
    char text[160];
    MySnprintf(text, sizeof text, "Web: %s from %.40s refused: administrator only", what, user);
    report_error(ERR_WARNING, text);
}

// A connection whose positions belong to an earlier terminal page starts the new one at 0.
void term_page_follow(WORD slot) {
    DWORD now;
    {
        dbgh_hold hold;
        now = term_page_no;
    }
    if (term_page_seen[slot] == now)
        return;
    term_page_seen[slot] = now;
    term_inside_line[slot] = false;
    websocket_term_setptr(slot, 0);
    websocket_term2_setptr(slot, 0);
}

bool hex_digit(BYTE c) {
    return isxdigit(c) != 0;
}

int hex_value(BYTE c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Free places of the key ring.
int webterm_free() {
    int put = webterm_keyboard_put.load(std::memory_order_relaxed);
    int get = webterm_keyboard_get.load(std::memory_order_acquire);
    return (get - put - 1 + 2 * WEBTERM_KBD_SIZE) % WEBTERM_KBD_SIZE;
}

void webterm_keyboard_store(int key) {
    int put = webterm_keyboard_put.load(std::memory_order_relaxed);
    webterm_keyboard_buffer[put] = key;
    webterm_keyboard_put.store((put + 1) % WEBTERM_KBD_SIZE, std::memory_order_release);
}

// Keystrokes "04": a count of one hex digit, then that many keys of two hex digits each. A key
// 0 or 224 leads a two-key code that the keyboard reader reads as one: it goes into the ring
// only together with the key after it, and a lead without one is dropped, so that the reader
// never waits for the second half or takes a later key for it. FALSE for a malformed Param.
bool keystrokes(const BYTE *param, WORD length, int *stored) {
    *stored = 0;
    if (length < 1 || !hex_digit(param[0]))
        return false;
    int count = hex_value(param[0]);
    if (length < 1 + 2 * count)
        return false;
    int keys[16];
    for (int i = 0; i < count; i++) {
        BYTE hi = param[1 + 2 * i], lo = param[2 + 2 * i];
        if (!hex_digit(hi) || !hex_digit(lo))
            return false;
        keys[i] = hex_value(hi) * 16 + hex_value(lo);
    }
    bool lone_lead = false;
    for (int i = 0; i < count; i++) {
        bool lead = keys[i] == 0 || keys[i] == 224;
        int need = lead ? 2 : 1;
        if (lead && i + 1 >= count) {
            lone_lead = true;
            break;
        }
        if (webterm_free() < need)
            break; // the ring is full: the rest is dropped
        webterm_keyboard_store(keys[i]);
        if (lead)
            webterm_keyboard_store(keys[++i]);
        *stored += need;
    }
    if (lone_lead)
        report_error(ERR_WARNING, "Web: terminal key code without its second key dropped");
    return true;
}

} // namespace

// ---- Start ----

void wapi_dbgh_init() {
    if (!cs_dbgh_made) {
        InitializeCriticalSection(&cs_dbgh, 0);
        cs_dbgh_made = true;
    }
    {
        dbgh_hold hold;
        dbgh_put = dbgh_len = dbgh_put2 = dbgh_len2 = 0;
        term_put = term2_put = term2_put2 = 0;
        lastcommand_len = 0;
        dbgh_recording = TRUE;
    }
    webterm_init();
    dbgh_ready.store(true, std::memory_order_release);
}

// ---- Capture ----

void wapi_dbgh_buffer_put(int ch, PAGETYPE page) {
    if (!dbgh_ready.load(std::memory_order_acquire))
        return;
    BYTE c = static_cast<BYTE>(ch);
    if (c & 0x80)
        c = '.';
    // Nothing in here logs: a report would come back through the screen into this lock.
    dbgh_hold hold;
    if (c == ESC)
        lastcommand_len = 0;
    lastcommand[lastcommand_len++] = c;
    if (lastcommand_len == 4) {
        lastcommand_len = 0;
        if (memcmp(lastcommand, "\x1b[2J", 4) == 0) {
            dbgh_recording = FALSE;
            if (page == STDOUT_PAGE) {
                dbgh_recording = TRUE;
            } else {
                memcpy(term_buffer, "\n\x1b[2J", 5);
                term_put = 5;
                term2_put = term2_put2 = 0;
                term_page_no++;
            }
            return;
        }
    }
    if (page == STDOUT_PAGE) {
        if (!dbgh_recording)
            return;
        dbgh_buffer[dbgh_put] = c;
        dbgh_put = ring_next(dbgh_put);
        if (dbgh_len < DBGH_BUFFER_SIZE)
            dbgh_len++;
        if (c == '\n') {
            dbgh_put2 = dbgh_put;
            dbgh_len2 = dbgh_len;
        }
        return;
    }
    if (term_put == 0)
        return;
    if (term_put <= TERM_PAGE_LAST) {
        term_buffer[term_put++] = c;
        term2_put = term2_put2 = 0;
        return;
    }
    term2_buffer[term2_put] = c;
    term2_put = term2_next(term2_put);
    if (c == '\n')
        term2_put2 = term2_put;
}

// ---- Sending ----

void wapi_send_htmlmsg(WORD slot, const BYTE *message, WORD length, BOOL immediate) {
    if (length == 0)
        return;
    BYTE out[HT_MESSAGE_SIZE + 2];
    if (length > HT_MESSAGE_SIZE) {
        report_error(ERR_WARNING, "Web: page message too long, not sent");
        return;
    }
    memcpy(out, message, length);
    out[length] = 0;
    out[length + 1] = WAPI_ETX;
    wapi_send(slot, out, static_cast<WORD>(length + 2), immediate);
}

namespace {

// A number with its thousands grouped: 25769803776 as "25,769,803,776".
void grouped(char *text, size_t size, unsigned long long v) {
    char digits[32];
    int n = MySnprintf(digits, sizeof digits, "%llu", v);
    size_t at = 0;
    for (int i = 0; i < n && at + 1 < size; i++) {
        if (i > 0 && (n - i) % 3 == 0 && at + 2 < size)
            text[at++] = ',';
        text[at++] = digits[i];
    }
    text[at < size ? at : size - 1] = '\0';
}

} // namespace

int wapi_data_resource_print(char *buffer, size_t size, uint64_t value) {
    unsigned long long v = value;
    if (v >= 1000000) {
        // Grouped in thousands however large: a unit of gigabytes reads "25,769,803,776".
        char text[40];
        grouped(text, sizeof text, v);
        return MySnprintf(buffer, size, "%s Bytes (%llu MB)", text, (v + 500000) / 1000000);
    }
    if (v > 1000)
        return MySnprintf(buffer, size, "%03llu,%03llu Bytes (%llu KB)", v / 1000, v % 1000,
                          (v + 500) / 1000);
    return MySnprintf(buffer, size, "%llu (Bytes)", v);
}

// ---- The information page ----

namespace {

std::string escaped(const char *text) {
    std::string e;
    for (const char *p = text ? text : ""; *p; p++) {
        const char *r = html_reference(static_cast<BYTE>(*p));
        if (r)
            e += r;
        else
            e += *p;
    }
    return e;
}

// A folder as the unit's own web server names it: without the ZEB_ROOT prefix.
const char *served_path(const char *folder) {
    return folder + fileuser_root_prefix_length(folder);
}

void resource_row(page_message *m, const char *name, uint64_t total, uint64_t available) {
    char t[64], a[64], u[64];
    wapi_data_resource_print(t, sizeof t, total);
    wapi_data_resource_print(a, sizeof a, available);
    wapi_data_resource_print(u, sizeof u, total > available ? total - available : 0);
    m->grow(MySnprintf(m->at(), m->room(),
                       "<tr class='zebc2c'><td>%s</td><td class='zebc2'>%s</td><td "
                       "class='zebc2'>%s</td><td class='zebc2'>%s</td></tr>",
                       name, t, a, u));
}

} // namespace

BOOL wapi_zeredur_return(WORD slot, const char *, const char *user, const char *page,
                         BOOL immediate) {
    page_message m;
    if (!m.open(user, page))
        return FALSE;
    auto send = [&] { m.send(slot, immediate); };
    // Each table of the page is closed by a message of its own.
    auto end_table = [&] {
        m.begin('C');
        m.grow(MySnprintf(m.at(), m.room(), "</tbody></table>%s", " "));
        send();
    };

    m.begin('T');
    m.text(" ");
    send();

    m.begin('S');
    m.grow(MySnprintf(m.at(), m.room(),
                      "%s<table id='tabzebinfo' class='zebt1'><caption>ZEB "
                      "Information</caption><tbody class='zebb1'>",
                      "<br />"));
    send();

    struct stat ftp = {};
    bool recent = stat("_FTP.EXE", &ftp) == 0 && ftp.st_size > 655360;
    m.begin('C');
    m.grow(MySnprintf(
        m.at(), m.room(),
        "<tr class='zebc1l'><td>ZEB Model:</td><td id='zebmodel' class='zebc2'>%s</td></tr><tr "
        "class='zebc1l'><td>ZEB firmware version:</td><td id='zebfrmver'  "
        "class='zebc2'>%s</td></tr><tr class='zebc1l'><td>UIP Version:</td><td id='zebuipver'  "
        "class='zebc2'>%s</td></tr><tr class='zebc1l'><td>Backup FTP server version:</td><td "
        "id='zebftpver'  class='zebc2'>%s</td></tr><tr class='zebc1l'><td>Web server "
        "version:</td><td id='zebwebclver'  class='zebc2'>%s</td></tr>",
        escaped(ZEB_2200_model).c_str(), ZEB_short_version,
        escaped(get_firmware_version_text(0)).c_str(), recent ? "Recent" : "OLD", "8.2"));
    send();

    end_table();

    m.begin('C');
    m.grow(MySnprintf(m.at(), m.room(),
                      "%s<table id='tabzebnet' class='zebt1'><caption>ZEB Network "
                      "Settings</caption><tbody class='zebb1'><tr class='zebc1'><td>Interface "
                      "Number</td><td id='zebinterno' class='zebc2' colspan='%d'>%d</td></tr><tr "
                      "class='zebc1'><td>NIC</td><td>IP "
                      "Address</td><td>Subnet</td><td>Gateway</td></tr>",
                      "<br />", 1, my_interface_no + 1));
    send();

    m.begin('C');
    for (int n = 1; n <= MAX_NETWORK_DEVICES; n++) {
        char ip[20], mask[20], gw[20];
        DWORD info[5];
        comtcpip_local_network_info_row(static_cast<WORD>(n - 1), info);
        show_ip_address(ip, sizeof ip, info[NETINFO_IPADDRESS]);
        show_ip_address(mask, sizeof mask, info[NETINFO_SUBNETMASK]);
        show_ip_address(gw, sizeof gw, info[NETINFO_GATEWAY]);
        m.grow(MySnprintf(m.at(), m.room(),
                          "<tr class='zebc2c'><td>Net%d</td><td id='zebnet%dip'  "
                          "class='zebc2'>%s</td><td id='zebnet%dsub' class='zebc2'>%s</td><td "
                          "id='zebnet%dgw'  class='zebc2'>%s</td></tr>",
                          n, n, ip, n, mask, n, gw));
    }
    send();

    end_table();

    m.begin('C');
    m.grow(MySnprintf(m.at(), m.room(),
                      "%s<table id='zebstatus' class='zebt1'><caption>ZEB "
                      "Status</caption><tbody class='zebb1'><tr "
                      "class='zebc1'><td>Resources</td><td>Total</td><td>Available</td><td>Used</"
                      "td></tr>",
                      "<br />"));
    send();

    // Physical memory in 64 bits: the 32-bit memory statistics wrap on a unit of 4 GiB or more.
    uint64_t page_size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    m.begin('C');
    resource_row(&m, "RAM space", static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * page_size,
                 static_cast<uint64_t>(sysconf(_SC_AVPHYS_PAGES)) * page_size);
    send();

    // Disk space in bytes: the cluster counts times the cluster size.
    DWORD free_clusters = 0, total_clusters = 0, cluster_size = 0;
    syschk_get_disk_space2(&free_clusters, &total_clusters, &cluster_size);
    m.begin('C');
    resource_row(&m, "Disk space", static_cast<uint64_t>(total_clusters) * cluster_size,
                 static_cast<uint64_t>(free_clusters) * cluster_size);
    send();

    end_table();

    // The links lead to the address the browser reached this unit at, and carry the page's
    // session, without which the files are not served; the unit network's address stands in
    // for a slot without a connection, and without any address the links stay on the page's
    // own server.
    DWORD unit = websocket_slot_local_address(slot);
    if (unit == 0)
        unit = _zebnet_get_local_IPDW(comtcpip_network_device[COMTCPIP_EPORT_ZEBNET]);
    bool known = unit != 0 && unit != 0xFFFFFFFF;
    char address[20] = {};
    if (known)
        show_ip_address(address, sizeof address, unit);
    char base[32] = {};
    if (known)
        MySnprintf(base, sizeof base, "http://%s", address);
    char session[WEB_SESSION_ID_SIZE + 8] = {};
    char query[WEB_SESSION_ID_SIZE + 16] = {};
    if (websocket_slot_session(slot, session, sizeof session))
        MySnprintf(query, sizeof query, "?_se=%s", escaped(session).c_str());
    const char *log = served_path(fileuser_log_path);
    const char *style = "color:darkblue;font: bold 16px arial;";
    m.begin('L');
    m.grow(MySnprintf(m.at(), m.room(),
                      "<center><a style='%s' href='%s%s/debug.txt%s' "
                      "target='_blank'>DEBUG.TXT</a>&nbsp&nbsp&nbsp<a style='%s' "
                      "href='%s/ZEBARG.TXT%s' target='_blank'>ZEBARG.TXT</a>&nbsp&nbsp&nbsp<a "
                      "style='%s' href='%s%s/zebcoredump.log%s' target='_blank'>COREDUMP "
                      "LOG</a>",
                      style, base, log, query, style, base, query, style, base, log, query));
    if (known)
        m.grow(MySnprintf(m.at(), m.room(),
                          "&nbsp&nbsp&nbsp<a style='%s' href='http://%s:8000' "
                          "target='_blank'>UPLOAD SERVER</a>",
                          style, address));
    m.text("</center>");
    send();
    return TRUE;
}

// ---- The firmware page ----

BOOL wapi_zebfirm_return(WORD slot, const char *, const char *user, const char *page,
                         BOOL immediate) {
    static const char first[] =
        "<table class='zebt2'><caption><h3>Firmware Update</h3></caption><tr "
        "class='zebtr2'><td>&nbsp</td></tr><tr class='zebtr2'><td style='padding:0'>Firmware "
        "Source:</td></tr><tr class='zebtr2'><td><input type='radio' name='sex' "
        "value='male'/>From another ZEB</td></tr><tr class='zebtr2'><td><input type='radio' "
        "name='sex' value='female'/>From this computer</td></tr><tr "
        "class='zebtr2'><td>&nbsp</td></tr><tr class='zebtr2'><td><div "
        "style='width:150px;float:left;text-align:right'>Backup Path&nbsp</div><input "
        "style='width:300px' type='text' name='bpath'/></td><td><button "
        "style='width:150px'>Backup ZEB</button></td></tr>";
    static const char second[] =
        "<tr "
        "class='zebtr2'><td>&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp<button>&#"
        "x25B2</button><button>&#x25BC</button></td></tr><tr class='zebtr2'><td><div "
        "style='width:150px;float:left;text-align:right'>Restore Path&nbsp</div><input "
        "style='width:300px' type='text' name='rpath'/></td><td><button "
        "style='width:150px'>Restore ZEB</button></td></tr><tr "
        "class='zebtr2'><td>&nbsp</td></tr><tr class='zebtr2'><td><div "
        "style='width:150px;float:left;text-align:right'>Firmware Path&nbsp</div><input "
        "style='width:300px' type='text' name='fpath'/></td><td><button "
        "style='width:150px'>Firmware Update</button></td></tr><tr "
        "class='zebtr2'><td>&nbsp</td></tr><tr class='zebtr2'><td  colspan='2'><div "
        "style='width:150px;float:left;text-align:right'>Status&nbsp</div><input "
        "style='width:460px' type='text' name='bpath' readonly/></td></tr><tr "
        "class='zebtr2'><td>&nbsp</td></tr></table>";
    page_message m;
    if (!m.open(user, page))
        return FALSE;
    m.begin('S');
    m.text(first);
    m.send(slot, immediate);
    m.begin('L');
    m.text(second);
    m.send(slot, immediate);
    return TRUE;
}

// ---- The debug log page ----

namespace {

// A line of the log ends where the next begins. The last one, once it has stood unchanged this
// long, goes out as it is, so that a page shows the latest line of a quiet unit; the end that
// comes with the next line is then not a line of its own.
constexpr DWORD TAIL_WAIT_MS = 200;
struct log_tail {
    DWORD end;   // the log's end when the last line was first seen without its end
    DWORD since; // tick of that
    bool sent;   // the last line went out without its end
};
log_tail tails[MAX_WEBSOCKET]; // the websocket task's own

} // namespace

BOOL wapi_zebdbgh_return(WORD slot, const char *, const char *user, const char *page,
                         BOOL immediate) {
    page_message m;
    if (!m.open(user, page))
        return FALSE;
    websocket_dbgh_setstatus(slot, TRUE);
    tails[slot] = {};
    m.begin('T');
    m.grow(MySnprintf(m.at(), m.room(), "%s",
                      "{ \"background\": \"black\", \"color\": \"white\", \"font\": \"normal 73% "
                      "Courier\", \"textAlign\": \"left\" }"));
    m.send(slot, TRUE);
    if (!dbgh_ready.load(std::memory_order_acquire)) {
        websocket_setptr(slot, 0);
        return TRUE;
    }
    DWORD taken, held;
    {
        dbgh_hold hold;
        taken = dbgh_put2;
        held = dbgh_len2;
    }
    DWORD pos = held >= DBGH_BUFFER_SIZE ? ring_next(taken) : 0;
    bool first = true;
    while (pos != taken) {
        m.begin(first ? 'S' : 'C');
        if (first)
            m.text("<center style='background:#373746;color:orange;font:normal bold 73% "
                   "Courier;'><pre>ZEB Diagnostic Log</pre></center>");
        bool found;
        {
            // The bytes are copied under the lock, the message is sent outside it.
            dbgh_hold hold;
            while (pos != taken && dbgh_buffer[pos] != '\n')
                pos = ring_next(pos);
            found = pos != taken;
            if (found) {
                m.put(dbgh_buffer[pos]);
                pos = ring_next(pos);
                while (pos != taken) {
                    BYTE c = dbgh_buffer[pos];
                    if (m.n > PAGE_LINE_SOFT && c == '\n')
                        break;
                    if (!m.put_text(c, PAGE_LINE_HARD + 1))
                        break;
                    pos = ring_next(pos);
                }
            }
        }
        if (!found)
            break;
        m.send(slot, immediate);
        first = false;
    }
    websocket_setptr(slot, static_cast<int32_t>(pos));
    return TRUE;
}

BOOL wapi_zebdbgh_send(WORD slot) {
    if (slot >= MAX_WEBSOCKET || !dbgh_ready.load(std::memory_order_acquire))
        return FALSE;
    int32_t from = websocket_getptr(slot);
    if (from < 0)
        return FALSE;
    log_tail &tail = tails[slot];
    page_message m;
    m.header("", DBGH_PAGE);
    BYTE out[LINES_GATHERED];
    size_t n = 0;
    DWORD pos = static_cast<DWORD>(from) % DBGH_BUFFER_SIZE;
    {
        dbgh_hold hold;
        // Up to what is written, the last line too: it goes once it has stood a while.
        DWORD end = dbgh_put;
        while (pos != end) {
            if (tail.sent) {
                tail.sent = false;
                if (dbgh_buffer[pos] == '\n') {
                    pos = ring_next(pos); // the end of the line sent already
                    continue;
                }
            }
            DWORD e = pos;
            size_t length = 0; // as sent, escaped
            while (e != end && dbgh_buffer[e] != '\n') {
                length += escaped_size(dbgh_buffer[e]);
                e = ring_next(e);
            }
            bool last = e == end;
            if (last) {
                // An incomplete line waits, until it has stood unchanged a while.
                DWORD now = read_timer_tick();
                if (tail.end != end) {
                    tail.end = end;
                    tail.since = now;
                    break;
                }
                if (now - tail.since < TAIL_WAIT_MS)
                    break;
            }
            size_t whole = m.head_length + 1 + length + 2;
            bool cut = false;
            if (n + whole > sizeof out) {
                if (n)
                    break; // waits for the next send
                cut = true;
            }
            memcpy(out + n, m.head, m.head_length);
            n += m.head_length;
            out[n++] = 'A';
            for (DWORD p = pos; p != e; p = ring_next(p)) {
                BYTE c = dbgh_buffer[p];
                if (n + escaped_size(c) + 2 > sizeof out)
                    break; // cut where it fills the message
                n += escaped_put(out + n, c);
            }
            out[n++] = 0;
            out[n++] = WAPI_ETX;
            if (last) {
                pos = e;
                tail.sent = true;
                break;
            }
            pos = ring_next(e);
            if (cut)
                break;
        }
    }
    if (n == 0)
        return FALSE;
    wapi_send_htmlmsg(slot, out, static_cast<WORD>(n), TRUE);
    websocket_setptr(slot, static_cast<int32_t>(pos));
    return TRUE;
}

// ---- The terminal page and its overflow ----

BOOL wapi_term_send(WORD slot) {
    if (slot >= MAX_WEBSOCKET || !dbgh_ready.load(std::memory_order_acquire))
        return TRUE;
    term_page_follow(slot);
    int taken;
    DWORD page_no;
    {
        dbgh_hold hold;
        taken = term_put;
        page_no = term_page_no;
    }
    int32_t from = websocket_term_getptr(slot);
    if (taken > TERM_PAGE_LAST && from >= taken)
        return FALSE;
    page_message m;
    m.header("", DBGH_PAGE);
    while (from < taken) {
        m.begin('i');
        int pos = from < 0 ? 0 : from;
        bool inside_line = false, found = true;
        {
            dbgh_hold hold;
            if (page_no != term_page_no)
                break; // a new page: the next call starts it from 0
            if (!term_inside_line[slot]) {
                while (pos < taken && term_buffer[pos] != '\n')
                    pos++;
                found = pos < taken;
            }
            if (found) {
                m.put_text(term_buffer[pos++], PAGE_LINE_HARD + 1);
                bool cut = false;
                while (pos < taken) {
                    BYTE c = term_buffer[pos];
                    if (m.n > PAGE_LINE_SOFT && c == '\n')
                        break;
                    if (!m.put_text(c, PAGE_LINE_HARD + 1)) {
                        cut = true;
                        break;
                    }
                    pos++;
                    if (m.n > PAGE_LINE_HARD) {
                        cut = true;
                        break;
                    }
                }
                // Stopped where the page ends for now, inside a line: the rest of that line
                // goes out with the next read rather than being skipped as the start of an
                // unknown line.
                inside_line = !cut && pos == taken && term_buffer[pos - 1] != '\n';
            }
        }
        if (found)
            m.send(slot, TRUE);
        websocket_term_setptr(slot, pos);
        term_inside_line[slot] = inside_line;
        from = pos;
    }
    return TRUE;
}

BOOL wapi_term2_send(WORD slot) {
    if (slot >= MAX_WEBSOCKET || !dbgh_ready.load(std::memory_order_acquire))
        return FALSE;
    term_page_follow(slot);
    int32_t from = websocket_term2_getptr(slot);
    int pos = (from < 0 ? 0 : from) % TERM2_BUFFER_SIZE;
    page_message m;
    m.header("", DBGH_PAGE);
    m.begin('I');
    size_t start = m.n;
    bool line = false;
    {
        dbgh_hold hold;
        int end = term2_put2;
        while (m.n - start <= TERM2_MESSAGE) {
            while (pos != end && term2_buffer[pos] != ESC)
                pos = term2_next(pos);
            if (pos == end)
                break;
            bool whole = false;
            while (pos != end) {
                BYTE c = term2_buffer[pos];
                if (!m.put_text(c, PAGE_LINE_HARD + 1))
                    break;
                pos = term2_next(pos);
                if (c == '\n') {
                    whole = true;
                    break;
                }
                if (m.n > PAGE_LINE_HARD)
                    break;
            }
            if (!whole)
                break;
            line = true;
        }
    }
    if (pos != from)
        websocket_term2_setptr(slot, pos);
    if (!line)
        return FALSE;
    m.send(slot, TRUE);
    return TRUE;
}

// ---- Requests ----

namespace {

// Where the field after the user field starts, in a request of code_length code letters and
// the user field; 0 when the user field does not end within length.
WORD after_user_field(const BYTE *request, WORD length, WORD code_length) {
    const BYTE *z =
        length > code_length
            ? static_cast<const BYTE *>(memchr(request + code_length, 0, length - code_length))
            : nullptr;
    return z ? static_cast<WORD>(z - request + 1) : 0;
}

} // namespace

void wapi_ht_request(WORD slot, const char *user, const BYTE *request, WORD length) {
    // "HT", the user field, the page name.
    WORD at = after_user_field(request, length, 2);
    if (!at)
        return;
    const BYTE *name = request + at;
    if (!memchr(name, 0, length - at))
        return;
    const char *page = reinterpret_cast<const char *>(name);
    if (strcmp(page, "ZEREDUR") == 0) {
        wapi_zeredur_return(slot, "HT", user, page, TRUE);
    } else if (strcmp(page, "ZEBFRM") == 0) {
        wapi_zebfirm_return(slot, "HT", user, page, TRUE);
    } else if (strcmp(page, DBGH_PAGE) == 0) {
        if (slot_admin(slot, user, "debug"))
            wapi_zebdbgh_return(slot, "HT", user, page, TRUE);
        else
            refuse("debug log page", user);
    }
}

BOOL wapi_debug_usercontrol_execute(WORD slot, const char *user, const char *code,
                                    const BYTE *param, WORD param_length) {
    if (strcmp(code, "04") == 0) {
        if (!slot_admin(slot, user, "terminal")) {
            refuse("terminal keys", user);
            return FALSE;
        }
        int stored = 0;
        if (!keystrokes(param, param_length, &stored)) {
            report_error(ERR_WARNING, "Web: malformed terminal keys ignored");
            return FALSE;
        }
        std_printf("\nweb terminal keys from %s", user);
        if (hex_value(param[0]) != 0)
            kbd_hdlr3(nullptr, 0);
        return FALSE;
    }
    if (strcmp(code, "05") == 0) {
        BOOL on = param_length && hex_digit(param[0]) && hex_value(param[0]) != 0;
        if (on && !slot_admin(slot, user, "debug")) {
            refuse("debug log page", user);
            return FALSE;
        }
        websocket_dbgh_setstatus(slot, on);
    }
    return TRUE;
}

BOOL wapi_debug_usercontrol_return(WORD slot, const char *code, const BYTE *param,
                                   WORD param_length) {
    BYTE out[16 + DBS_PARAM_MAX];
    memcpy(out,
           "WE\0"
           "00\0"
           "DBS\0",
           10);
    size_t n = 10;
    out[n++] = static_cast<BYTE>(code[0]);
    out[n++] = static_cast<BYTE>(code[1]);
    size_t p = param_length < DBS_PARAM_MAX ? param_length : DBS_PARAM_MAX;
    memcpy(out + n, param, p);
    n += p;
    out[n++] = WAPI_ETX;
    return wapi_send(slot, out, static_cast<WORD>(n), TRUE) == 0;
}

void wapi_dbc_request(WORD slot, const char *user, const BYTE *request, WORD length) {
    // "DBC" or "DBQ", the user field, two code letters, then Param up to the end mark.
    WORD at = after_user_field(request, length, 3);
    if (!at)
        return;
    const BYTE *mark = static_cast<const BYTE *>(memchr(request + at, WAPI_ETX, length - at));
    WORD end = mark ? static_cast<WORD>(mark - request) : length;
    if (end < at + 2) {
        report_error(ERR_WARNING, "Web: debug control request without a code");
        return;
    }
    char code[3] = {static_cast<char>(request[at]), static_cast<char>(request[at + 1]), 0};
    const BYTE *param = request + at + 2;
    WORD param_length = static_cast<WORD>(end - at - 2);
    if (wapi_debug_usercontrol_execute(slot, user, code, param, param_length))
        wapi_debug_usercontrol_return(slot, code, param, param_length);
}

// ---- The web keyboard ----

void webterm_init() {
    webterm_keyboard_put.store(0);
    webterm_keyboard_get.store(0);
}

BOOL webterm_kbhit() {
    return webterm_keyboard_get.load(std::memory_order_relaxed) !=
           webterm_keyboard_put.load(std::memory_order_acquire);
}

int webterm_getch() {
    int get = webterm_keyboard_get.load(std::memory_order_relaxed);
    if (get == webterm_keyboard_put.load(std::memory_order_acquire))
        return 0;
    int key = webterm_keyboard_buffer[get];
    webterm_keyboard_get.store((get + 1) % WEBTERM_KBD_SIZE, std::memory_order_release);
    return key;
}
