// Boot command files: the pieces each kind writes, and the saved copy of "autoexec.bat".
#include "core/bootfiles.h"

#include <string>

#include "cfg/identity.h"
#include "core/fileuser.h"
#include "core/folders.h"
#include "exec/report.h"

namespace {

constexpr size_t AUTOEXEC_PIECE = 80;
constexpr size_t AUTOEXEC_LIMIT = 65536; // a larger file is no boot script: not copied

struct boot_file_text {
    boot_file_kind kind;
    const char *pieces[3];
};

constexpr boot_file_text boot_file_texts[] = {
    {boot_file_kind::boot, {"boot", nullptr, nullptr}},
    {boot_file_kind::ll3, {"\n@echo off", "\nll3", "\ncall boot"}},
    {boot_file_kind::exit,
     {"\n@echo off", "\necho copy autoexec.sav to autoexec.bat when done", nullptr}},
    {boot_file_kind::ll3_direct, {"\nll3", "\nboot", nullptr}},
};

} // namespace

BOOL save_autoexec() {
    struct stat st;
    if (fileuser_stat("autoexec.bat", &st) != 0)
        return TRUE;
    FILE *fp = file_open(0, "autoexec.bat", "rb");
    if (!fp) {
        report_error(ERR_WARNING, "autoexec.bat cannot be read");
        return FALSE;
    }
    std::string text;
    char piece[AUTOEXEC_PIECE];
    size_t n;
    bool too_long = false;
    while ((n = fread(piece, 1, sizeof piece, fp)) > 0) {
        if (text.size() + n > AUTOEXEC_LIMIT) {
            too_long = true;
            break;
        }
        text.append(piece, n);
    }
    bool failed = ferror(fp) != 0;
    file_close(0, fp);
    if (too_long || failed) {
        report_error(ERR_WARNING,
                     too_long ? "autoexec.bat too long to save" : "autoexec.bat cannot be read");
        return FALSE;
    }
    return cfg_file_replace("autoexec.sav", text.data(), text.size());
}

BOOL boot_file_write(const char *name, boot_file_kind kind) {
    if (kind != boot_file_kind::ll3_direct)
        save_autoexec();
    std::string text;
    for (const boot_file_text &t : boot_file_texts)
        if (t.kind == kind)
            for (const char *piece : t.pieces)
                if (piece)
                    text += piece;
    return cfg_file_replace(name, text.data(), text.size());
}
