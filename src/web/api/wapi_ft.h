// Text file transfer ("FT"): blocks of a file read, an upload copy written and put in place,
// sizes, lists and deletes, from a page or from a peer unit.
#pragma once

#include <cstddef>

#include "port/wintypes.h"

// Flag bits of a "Q" request.
constexpr BYTE FT_QWR = 0x01; // with a size query: start an upload
constexpr BYTE FT_QLT = 0x02; // list the files matching the name as JSON
constexpr BYTE FT_REN = 0x04; // put the user's uploaded copy in place of the file
constexpr BYTE FT_DEL = 0x08; // delete the file
// Set in the reply's flag when the operation failed (refused, missing, unreadable).
constexpr BYTE FT_FAILED = 0x80;

constexpr WORD FT_BLOCK_MAX = 512;               // a larger block size is taken as this
constexpr size_t FT_COPY_MAX = 4u * 1024 * 1024; // an upload copy grows no further
constexpr WORD FT_PEER_SOCKET = 8;               // the socket index of a peer unit's request
constexpr size_t FT_PATH_MAX = 254;              // a file's path on the unit
constexpr size_t FT_COPY_PATH_MAX = 127;         // the upload copy's path on the unit

// The dispatcher's handler of "FT": request points at the code, length runs through the end
// mark. Runs only for an administrator (the rights table's "files" page), passes an allowed
// request on to the peer units and runs it; anyone else gets a failed reply that says why.
// Another page of the user is refused the same way while one page uploads the file.
void wapi_ft_request(WORD slot, const char *user, const BYTE *request, WORD length);

// One file operation, whose rights the caller has checked: from the web (MSRC_WEBSOCK, the
// reply goes to socket) or from a peer unit (MSRC_ZEBNET, socket FT_PEER_SOCKET, no reply).
// command is the reply's command ("FT"); payload_length counts the bytes from the payload to
// the end mark. Nothing is done when block_size is 0 or file_name is empty.
void wapi_Text_file_transfer_return(WORD message_source, WORD socket, const char *user,
                                    const char *command, char code, BYTE flags, WORD block,
                                    WORD block_size, const char *file_name, const char *id,
                                    const char *payload, WORD payload_length, BOOL immediate);

// The files matching pattern (a path with wildcards in its last part) as the JSON text
// {"filetype":"<ext>","list":["a","b"]} into out (at most size - 1 characters and a NUL);
// names that do not fit whole are left out. The length of the text, 0 when nothing matches.
WORD wapi_get_filelist_json(const char *pattern, char *out, WORD size);

// A page's slot closed: the upload copies it was writing are removed, here and on the peers.
void wapi_ft_slot_closed(WORD slot);
// At start: removes the upload copies of the uploads that were open when the unit stopped.
void wapi_ft_uploads_clean();

// Called with the resolved file's path while a file operation holds the transfer lock (for
// tests); none by default.
extern void (*wapi_ft_locked_hook)(const char *path);

// TRUE when a folder of path (any part between slashes) is "WAPI", in any case: the web API's
// permission and user files, which neither a transfer nor the HTTP front may touch.
BOOL wapi_ft_in_wapi_folder(const char *path);
