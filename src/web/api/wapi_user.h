// Web API user definitions: the "UD" request of a page and the "~UDef" private records from
// files, consoles and peers. A definition's password goes to the credential store at once; the
// user record keeps index and privilege, and every "~UDef" record that is stored, echoed,
// reported or sent on carries an empty password field.
#pragma once

#include "memory/object.h"
#include "port/wintypes.h"

// A private record body: device type, device name and record name (each with its NUL), then the
// 64-byte info block.
constexpr size_t WAPI_PI_INFO_SIZE = 64;
constexpr size_t WAPI_PI_TEXT_SIZE = 12 + 12 + 24 + WAPI_PI_INFO_SIZE;
constexpr size_t WAPI_PASSWORD_MAX = 23; // characters of a definition's password

// One "UD" private record from a page (record: its bytes after "PI", length: through the byte
// before its end mark), from an administrator's connection. Defines the user, stores it, replies
// "UD" to this connection and offers the record to the peers. The bytes of the record it used
// (through the privilege's NUL); 0 when it was refused as malformed (warned).
WORD wapi_user_definition(WORD slot, const char *requester, const BYTE *record, WORD length,
                          BOOL immediate);
// A "~UDef" record from the PI record handler: info is its 64-byte info block, whose password
// is taken into the credential store and blanked in place. The user object, or -1 when the
// record was refused (warned). Records not read from a file are stored again from the user.
int wapi_user_definition_retrieve(const char *device_name, const char *record_name, char *info,
                                  WORD message_source);
// The "~UDef" record body of a user (empty password) into buffer: its length (through the info
// block), 0 when the object is gone.
WORD wapi_user_console_message_write(char *buffer, WORD size, OBJIDX user_object_index);
// Sends every stored "~UDef" record, each followed by its name's "~UPwd" record, to one partner
// unit as configuration messages. FALSE while the configuration is still loading or when no
// private record is stored.
BOOL wapi_zebnet_user_update2(WORD node);
