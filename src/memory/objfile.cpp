// Non-volatile object files: the file-name registry, storing one object's record in place,
// writing a file whole (new, or rebuilt when its header no longer fits its type) through a
// temporary file and a rename, and reading the records back into their slots.
#include "memory/objfile.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "log/debugflags.h"
#include "port/dos.h"
#include "port/files.h"
#include "util/crc.h"
#include "util/parse.h"
#include "util/snprintf.h"

OBTHDL file_database_handle = NULL_OBTHDL;
OBTHDL file_name_lookup_handle = NULL_OBTHDL;

namespace {

constexpr int DEBUG_FLAG_STORE_DISABLE = 0x88; // "8 - xpt store disable"
constexpr int DEBUG_FLAG_NV_DEBUG = 0x89;      // "9 - non-volatile xpt debug"
constexpr WORD OBJECT_FILE_VERSION = 1;

using store = object_store_t<named_object_config>;

struct cs_object_hold {
    cs_object_hold() { EnterCriticalSection(&cs_object); }
    ~cs_object_hold() { LeaveCriticalSection(&cs_object); }
    cs_object_hold(const cs_object_hold &) = delete;
    cs_object_hold &operator=(const cs_object_hold &) = delete;
};

bool verbose(int bit) {
    return debug_flag[DEBUG_FLAG_NV_DEBUG] && (debug_output_verbosity & bit);
}

void put16(BYTE *p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
WORD get16(const BYTE *p) {
    return static_cast<WORD>(p[0] | p[1] << 8);
}

struct header {
    WORD block_size = 0;
    WORD object_size = 0;
    WORD name_size = 0;
    OBJ_OPTION option = 0;
    WORD used = 0;
};

void header_encode(const header &h, BYTE out[OBJECT_FILE_HEADER_SIZE]) {
    memset(out, 0, OBJECT_FILE_HEADER_SIZE);
    memcpy(out, "OBJECT", 6);
    put16(out + 8, OBJECT_FILE_VERSION);
    put16(out + 10, h.block_size);
    put16(out + 12, h.object_size);
    put16(out + 14, h.name_size);
    put16(out + 16, static_cast<WORD>(h.option));
    put16(out + 18, static_cast<WORD>(h.option >> 16));
    put16(out + 20, h.used);
    put16(out + 22, calculate_array_CRC(out, 22));
}

// Reads the header at offset 0; false for a short read or a wrong CRC.
bool header_read(FILE *fp, header *h) {
    BYTE raw[OBJECT_FILE_HEADER_SIZE];
    if (fseek(fp, 0, SEEK_SET) != 0 || fread(raw, 1, sizeof raw, fp) != sizeof raw)
        return false;
    if (calculate_array_CRC(raw, 22) != get16(raw + 22))
        return false;
    h->block_size = get16(raw + 10);
    h->object_size = get16(raw + 12);
    h->name_size = get16(raw + 14);
    h->option = get16(raw + 16) | static_cast<OBJ_OPTION>(get16(raw + 18)) << 16;
    h->used = get16(raw + 20);
    return true;
}

bool header_write(FILE *fp, const header &h) {
    BYTE raw[OBJECT_FILE_HEADER_SIZE];
    header_encode(h, raw);
    return fseek(fp, 0, SEEK_SET) == 0 && fwrite(raw, 1, sizeof raw, fp) == sizeof raw;
}

long record_offset(const header &h, WORD index) {
    return OBJECT_FILE_HEADER_SIZE +
           static_cast<long>(index) * (static_cast<long>(h.name_size) + h.object_size + 2);
}

header header_of(const MEM_OBJECT *t, WORD used) {
    return header{t->block_size, t->object_size, t->name_size, t->object_option, used};
}

// The record of a slot as the type holds it now: name field, data, CRC over both.
bool record_write(FILE *fp, const MEM_OBJECT *t, WORD slot) {
    const BYTE *name = store::name_at(t, slot);
    const BYTE *data = store::data_at(t, slot);
    WORD crc = calculate_array_CRC(name, t->name_size);
    crc = calculate_array_CRC2(data, t->object_size, crc);
    BYTE tail[2];
    put16(tail, crc);
    return fwrite(name, 1, t->name_size, fp) == t->name_size &&
           fwrite(data, 1, t->object_size, fp) == t->object_size && fwrite(tail, 1, 2, fp) == 2;
}

// A name that becomes a file name: 1 to 24 characters, no folder, no "..", nothing below
// a space.
bool file_name_ok(const char *name) {
    size_t len = name ? strnlen(name, OBJECT_FILENAME_SIZE) : 0;
    bool ok = len > 0 && len < OBJECT_FILENAME_SIZE && !strchr(name, '/') && !strstr(name, "..");
    for (size_t i = 0; ok && i < len; i++)
        ok = static_cast<BYTE>(name[i]) >= 0x20 && name[i] != 0x7F;
    if (!ok) {
        dbg_printf("\nobject file name refused <%.40s> ", name ? name : "");
        report_error(ERR_WARNING, "object file name refused");
    }
    return ok;
}

// The handle and file name of a store or read-back; false (reported) when either cannot
// be had.
bool resolve(OBTHDL *handle_ptr, const char *filename, OBTHDL *h, char *name_buffer,
             const char **name) {
    *h = handle_ptr ? *handle_ptr : NULL_OBTHDL;
    if (*h == NULL_OBTHDL && !filename) {
        report_error(ERR_FATAL, "");
        return false;
    }
    if (filename && !file_name_ok(filename))
        return false;
    if (*h == NULL_OBTHDL) {
        OBTHDL found = NULL_OBTHDL;
        if (object_find2(file_database_handle, filename, &found) == NULL_OBJIDX) {
            report_error(ERR_WARNING, "object file not registered");
            return false;
        }
        *h = found;
        if (handle_ptr)
            *handle_ptr = found;
    }
    if (!filename) {
        if (!object_file_get_name(*h, name_buffer, OBJECT_FILENAME_SIZE)) {
            report_error(ERR_WARNING, "object file not registered");
            return false;
        }
        filename = name_buffer;
    }
    *name = filename;
    return true;
}

// Writes the whole file anew through a temporary file and a rename: the header with the
// type's sizes, and the records of the slots chosen (only, or every slot in use when only is
// NULL_OBJIDX); the records of other slots below `used` are zero bytes, which read-back
// passes over.
bool file_write_whole(const char *filename, const MEM_OBJECT *t, WORD only) {
    char path[4096], temp[4096 + 8];
    fileuser_path_translate(path, sizeof path, filename);
    if (!path[0])
        return false;
    snprintf(temp, sizeof temp, "%s.tmp", path);
    DWORD used = 0;
    for (DWORD slot = 0; slot < t->allocated; slot++)
        if ((only == NULL_OBJIDX || slot == only) && store::in_use(t, static_cast<WORD>(slot)))
            used = slot + 1;
    FILE *fp = fopen(temp, "wb");
    if (!fp)
        return false;
    header h = header_of(t, static_cast<WORD>(used));
    bool ok = header_write(fp, h);
    size_t record = static_cast<size_t>(t->name_size) + t->object_size + 2;
    for (DWORD slot = 0; ok && slot < used; slot++) {
        if ((only == NULL_OBJIDX || slot == only) && store::in_use(t, static_cast<WORD>(slot))) {
            ok = record_write(fp, t, static_cast<WORD>(slot));
        } else {
            static const BYTE zeros[256] = {};
            for (size_t left = record; ok && left > 0;) {
                size_t n = left < sizeof zeros ? left : sizeof zeros;
                ok = fwrite(zeros, 1, n, fp) == n;
                left -= n;
            }
        }
    }
    ok = fflush(fp) == 0 && ok;
    ok = fclose(fp) == 0 && ok;
    if (ok)
        ok = rename(temp, path) == 0;
    if (!ok)
        remove(temp);
    return ok;
}

// Writes the record of slot into the file: in place when the file's header fits the type,
// otherwise the whole file anew. False when the file could not be written.
bool file_store_record(const char *filename, const MEM_OBJECT *t, WORD slot) {
    FILE *fp = file_open_raw(0, filename, "rb+");
    if (!fp) {
        if (errno != ENOENT) {
            if (verbose(1))
                dbg_printf("(file %s open error) ", extract_filename(filename));
            return false;
        }
        bool made = file_write_whole(filename, t, slot);
        if (verbose(1))
            dbg_printf(made ? "(object file header written)  " : "(file %s not created)  ",
                       extract_filename(filename));
        return made;
    }
    header h;
    if (!header_read(fp, &h) || h.block_size != t->block_size || h.object_size != t->object_size ||
        h.name_size != t->name_size) {
        // The old records have another layout (or none that can be trusted): the file is
        // written again from the type's objects.
        file_close_raw(0, fp);
        return file_write_whole(filename, t, NULL_OBJIDX);
    }
    if (verbose(2))
        dbg_printf("(storing idx=%d nmsz=%d,%d objsz=%d,%d) ", slot, h.name_size, t->name_size,
                   h.object_size, t->object_size);
    bool ok = fseek(fp, record_offset(h, slot), SEEK_SET) == 0 && record_write(fp, t, slot);
    if (ok && slot >= h.used) {
        h.used = static_cast<WORD>(slot + 1);
        ok = header_write(fp, h);
        if (verbose(1))
            dbg_printf("\n%s new object %d,%s added to file %s cnt=%d ", "object_store", slot,
                       store::kind(t) == ONT_STRINGZ
                           ? reinterpret_cast<const char *>(store::name_at(t, slot))
                           : "",
                       extract_filename(filename), h.used);
    }
    ok = fflush(fp) == 0 && ok;
    ok = file_close_raw(0, fp) == 0 && ok;
    return ok;
}

void read_back_warning(const char *text, const char *filename) {
    report_error(ERR_WARNING, text);
    dbg_printf("%s ", extract_filename(filename));
}

} // namespace

void object_file_registry_init() {
    file_database_handle = object_type_create(4, sizeof(OBTHDL), OBJECT_FILENAME_SIZE, TRUE);
    file_name_lookup_handle = object_type_create(4, OBJECT_FILENAME_SIZE, sizeof(OBTHDL), FALSE);
}

BOOL object_type_file_register(OBTHDL *object_type_handle, const char *filename, WORD block_size,
                               WORD object_size, WORD name_size) {
    if (!file_name_ok(filename))
        return FALSE;
    cs_object_hold hold;
    OBTHDL h = NULL_OBTHDL;
    if (object_find2(file_database_handle, filename, &h) == NULL_OBJIDX) {
        h = object_type_create(block_size, object_size, name_size, TRUE);
        object_create2(file_database_handle, filename, &h);
        BYTE key[2];
        memcpy(key, &h, sizeof key);
        char name[OBJECT_FILENAME_SIZE] = {};
        strncopy2(name, filename, OBJECT_FILENAME_SIZE - 1);
        object_create2(file_name_lookup_handle, reinterpret_cast<const char *>(key), name);
    }
    if (object_type_handle)
        *object_type_handle = h;
    return TRUE;
}

BOOL object_types_register(OBTHDL *object_type_handle, const char *filename) {
    cs_object_hold hold;
    if (verbose(1))
        dbg_printf("\n%s fn=%s ", "object_types_register",
                   filename ? extract_filename(filename) : "{fn=null}");
    if (!file_name_ok(filename))
        return FALSE;
    FILE *fp = file_open_raw(0, filename, "rb");
    if (!fp)
        return FALSE;
    header h;
    bool ok = header_read(fp, &h);
    file_close_raw(0, fp);
    // Sizes from outside: a type needs slots and a name field with room for a character.
    if (ok && (h.block_size == 0 || h.name_size < 2 || h.name_size == 0xFFFF)) {
        read_back_warning("object file header refused: object file ", filename);
        ok = false;
    }
    if (!ok)
        return FALSE;
    return object_type_file_register(object_type_handle, filename, h.block_size, h.object_size,
                                     h.name_size);
}

BOOL object_file_find(const char *filespec, char *filename, WORD filename_length,
                      long *find_index) {
    if (!filespec || !filename || filename_length == 0 || !find_index)
        return FALSE;
    char path[4096];
    fileuser_path_translate(path, sizeof path, filespec);
    struct _finddata_t found = {};
    if (*find_index < 0) {
        long handle = _findfirst(path, &found);
        if (handle < 0)
            return FALSE;
        *find_index = handle;
    } else if (_findnext(*find_index, &found) != 0) {
        _findclose(*find_index);
        *find_index = -1;
        return FALSE;
    }
    strncopy(filename, found.name, static_cast<WORD>(filename_length - 1));
    return TRUE;
}

BOOL object_file_get_name(OBTHDL object_type_handle, char *filename, WORD filename_length) {
    if (filename_length < OBJECT_FILENAME_SIZE) {
        report_error(ERR_FATAL, "object_file_get_name");
        return FALSE;
    }
    BYTE key[2];
    memcpy(key, &object_type_handle, sizeof key);
    return object_find2(file_name_lookup_handle, key, filename) != NULL_OBJIDX;
}

BOOL object_store(OBTHDL *object_type_handle, OBJIDX index, const char *filename,
                  const char *record_name, WORD, const void *object, WORD object_size,
                  BOOL create) {
    if (debug_flag[DEBUG_FLAG_STORE_DISABLE])
        return FALSE;
    if (verbose(1))
        dbg_printf("\n%s cr=%d fn=%s recn=%s obj=%.*s ", "object_store", create,
                   filename ? extract_filename(filename) : "(file=null)",
                   record_name ? record_name : "",
                   object ? (object_size < 10 ? object_size : 10) : 0,
                   object ? static_cast<const char *>(object) : "");
    OBTHDL h;
    char name_buffer[OBJECT_FILENAME_SIZE];
    const char *file;
    if (!resolve(object_type_handle, filename, &h, name_buffer, &file))
        return FALSE;
    if (index == NULL_OBJIDX) {
        index = create ? object_create4(h, record_name, nullptr, FALSE, nullptr)
                       : object_find2(h, record_name, nullptr);
        if (verbose(1))
            dbg_printf("cr=%d recn=%s idx=%d  ", create, record_name ? record_name : "", index);
        if (index == NULL_OBJIDX) {
            if (verbose(1))
                dbg_printf("(index not found)  ");
            return FALSE;
        }
    }
    if ((h >> 13) != named_object_config::klass) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    object_write(h, index, object, 0, FALSE);

    cs_object_hold hold;
    const MEM_OBJECT *t = named_objects.type_of(h, "_store");
    if (!t)
        return FALSE;
    if (verbose(1))
        dbg_printf("(storing object %d <%s>) ", index,
                   store::kind(t) == ONT_STRINGZ
                       ? reinterpret_cast<char *>(store::name_at(t, index))
                       : "");
    if (!file_store_record(file, t, index)) {
        dbg_printf("\nobject file %s not written (%s) ", extract_filename(file), strerror(errno));
        report_error(ERR_WARNING, "object file not written");
        return FALSE;
    }
    if (debug_flag[DEBUG_FLAG_NV_DEBUG])
        dbg_printf(
            "\nnon-volatile object %s <%s> stored to index %d ", extract_filename(file),
            store::kind(t) == ONT_STRINGZ ? reinterpret_cast<char *>(store::name_at(t, index)) : "",
            index);
    return TRUE;
}

BOOL object_type_retrieve(OBTHDL *object_type_handle, const char *filename, FILE **fp,
                          OBJIDX *index, char *name, WORD name_size, void *object,
                          WORD object_size) {
    if (!index)
        return FALSE;
    cs_object_hold hold;
    OBTHDL h;
    char name_buffer[OBJECT_FILENAME_SIZE];
    const char *file;
    FILE *f = fp ? *fp : nullptr;
    auto finish = [&](BOOL result, bool close) {
        *index = static_cast<OBJIDX>(*index + 1);
        if (close || !fp) {
            if (f)
                file_close_raw(0, f);
            if (fp)
                *fp = nullptr;
        }
        return result;
    };
    if (!resolve(object_type_handle, filename, &h, name_buffer, &file))
        return finish(FALSE, true);
    if (!f) {
        f = file_open_raw(0, file, "rb");
        if (fp)
            *fp = f;
    }
    header hd;
    if (!f || !header_read(f, &hd))
        return finish(FALSE, true);
    if (*index == NULL_OBJIDX)
        *index = 0;
    if (*index >= hd.used)
        return finish(FALSE, true);
    bool last = *index + 1 >= hd.used;
    // Whatever this position restores or not, the caller must not find the previous record's
    // name and object here: a damaged record is never applied.
    if (name)
        memset(name, 0, name_size);
    if (object)
        memset(object, 0, object_size);
    auto refuse = [&](const char *text) {
        read_back_warning(text, file);
        if (name)
            memset(name, 0, name_size);
        if (object)
            memset(object, 0, object_size);
        return finish(TRUE, last);
    };

    if (!name || hd.name_size > name_size)
        return refuse("object name size mismatch: object file ");
    const MEM_OBJECT *t = named_objects.type_of(h, "_type_retrieve");
    if (!t)
        return finish(FALSE, true);
    // The restore copies the type's object size from the caller's buffer.
    if (hd.object_size > object_size || t->object_size > object_size || (object_size && !object))
        return refuse("object size mismatch: object file ");
    BYTE tail[2];
    if (fseek(f, record_offset(hd, *index), SEEK_SET) != 0 ||
        fread(name, 1, hd.name_size, f) != hd.name_size ||
        (hd.object_size && fread(object, 1, hd.object_size, f) != hd.object_size) ||
        fread(tail, 1, 2, f) != 2) {
        // The file ends before the records its header counts: nothing more to read.
        memset(name, 0, name_size);
        if (object)
            memset(object, 0, object_size);
        return finish(FALSE, true);
    }
    WORD crc = calculate_array_CRC(reinterpret_cast<BYTE *>(name), hd.name_size);
    crc = calculate_array_CRC2(static_cast<BYTE *>(object), hd.object_size, crc);
    bool blank = get16(tail) == 0 && name[0] == 0;
    for (WORD i = 0; blank && i < hd.object_size; i++)
        blank = static_cast<BYTE *>(object)[i] == 0;
    if (blank)
        return finish(TRUE, last); // a slot that was never stored
    if (crc != get16(tail))
        return refuse("crc error in object file ");
    if (!memchr(name, 0, hd.name_size))
        return refuse("bad record name in object file ");
    WORD isnew = 0;
    OBJIDX slot = named_objects.create_at(h, name, *index, &isnew);
    if (slot != NULL_OBJIDX) {
        if (!isnew)
            read_back_warning("object already exists from file ", file);
        object_create4(h, name, object, TRUE, nullptr);
    }
    return finish(TRUE, last);
}
