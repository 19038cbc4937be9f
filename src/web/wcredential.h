// Web credentials: one salted bcrypt hash per name, never a clear password. A clear password
// is hashed the moment it arrives and kept as the private record "PI" "~WEBCONSOLE" NUL "~UPwd"
// NUL name NUL with the hash in its 64-byte info block, so hashes travel and load as private
// records do. Also the login check that the web pages call.
#pragma once

#include "port/wintypes.h"

constexpr size_t WCREDENTIAL_NAME_SIZE = 24; // names of at most 23 characters
constexpr size_t WCREDENTIAL_HASH_SIZE = 64; // the hash and its NUL: the info block
constexpr size_t WCREDENTIAL_CLEAR_MAX = 72; // bcrypt reads no further

// Makes the credential type and its lock; once, later calls do nothing.
void wcredential_init();
// Hashes clear and keeps the hash for name, then stores its "~UPwd" record (MSRC_CONSOLE). An
// empty clear password changes nothing (TRUE). FALSE (reported) for a bad name or password or
// when no hash could be made; the credential is then as it was.
BOOL wcredential_password_set(const char *name, const char *clear);
// Keeps a hash that arrived in a "~UPwd" record; FALSE (warned) when it is not a sound bcrypt
// hash or the name is bad.
BOOL wcredential_hash_set(const char *name, const char *hash);
// Deletes name's credential and its stored "~UPwd" record, and ends the name's sessions.
void wcredential_remove(const char *name);
// 1 when clear verifies against name's credential, 0 when it does not, -1 when the name holds
// no credential.
int wcredential_verify(const char *name, const char *clear);
// TRUE when clear verifies against the given crypt hash; comparison in constant time.
BOOL wcredential_hash_verify(const char *hash, const char *clear);
// The "~UPwd" record of name's credential as a PI record body (device type, device name, name,
// the 64-byte info block) into buffer: its length, 0 when name holds no credential or the
// buffer is too small.
WORD wcredential_record_write(const char *name, char *buffer, WORD size);
// A "~WEBCONSOLE" private record from the record handler: "~UPwd" records set their name's
// hash (and are stored again unless they were read from a file); TRUE when taken.
BOOL wcredential_console_store(const char *device_name, const char *record_name, const char *info,
                               WORD message_source, WORD msgtype);

// The texts of a refused login.
extern const char WEB_LOGIN_UNKNOWN_USER[];          // "Unknown user "
extern const char WEB_LOGIN_UNKNOWN_USER_NO_USERS[]; // the same while no web API user exists
extern const char WEB_LOGIN_WRONG_PASSWORD[];        // "Wrong Password "
extern const char WEB_LOGIN_NO_ADMIN_PASSWORD[];
extern const char WEB_LOGIN_PAUSED[]; // the name must wait at the address after failed logins

// A name's failed logins from one address: the first WEB_LOGIN_FREE_FAILURES in a row are not
// paused (a slip at the desk); after each further one the name waits at that address before its
// next login is looked at: 1 s, then twice as long after each further failure in a row, at most
// WEB_LOGIN_PAUSE_MAX_MS. A good login ends it; other names and other addresses never wait.
constexpr WORD WEB_LOGIN_FREE_FAILURES = 3;
constexpr DWORD WEB_LOGIN_PAUSE_MAX_MS = 16000;
// The whole seconds the name still waits at the address (network order), 0 when it does not.
DWORD wcredential_login_wait_s(const char *name, DWORD address);

// The login check: the web API user index of a good login (2 to 7), 0 for the built-in
// administrator, WAPI_NO_USER_INDEX (8) for a name that only a web account knows, -1 when
// refused (warned; the reason's text into *refusal when given). Never logs the password. A
// name no one has takes as long to refuse as a wrong password. A name still waiting at its
// address (IPv4, network order; 0 for none) after failed logins is refused unlooked at
// (WEB_LOGIN_PAUSED).
int wapi_loginuser_index_retrieve(const char *name, const char *password,
                                  const char **refusal = nullptr, DWORD address = 0);
