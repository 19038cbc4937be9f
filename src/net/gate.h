// The unit network's gate: the class of every message a peer sends (what it may change) and,
// by class and by who sent it, whether it runs. A message the gate refuses is dropped whole,
// before anything of it runs, with one warning per sender and class a minute.
#pragma once

#include "cfg/vocab.h"
#include "port/wintypes.h"

// Who sent a message: a guest (loopback, or any address with "zebnet_open"), a unit the
// configuration names, or such a unit while "zebnet_remote_admin" is on here.
enum class ZEBNET_ORIGIN : BYTE { guest, unit, unit_admin };
constexpr int ZEBNET_ORIGINS = 3;

enum class ZEBNET_VERDICT : BYTE {
    take,
    refuse,
    // A configured unit's command without remote administration: ZKILL ends the sender's own
    // link only, ZERASE erases only a node not linked here; its other commands are refused.
    own_link,
};

// The class of a message of the unit network (without its ETX): the record vocabulary's for a
// configuration record, the link's own for control messages, live state for the data messages,
// a command for a file transfer. A message no class knows (an unknown code) is configuration:
// the record path refuses it as at any other door.
ZEBM_CLASS zebnet_message_class(const char *message, WORD length);
// The standing of the peer at node.
ZEBNET_ORIGIN zebnet_origin(WORD node);
// The rule: what a message of class cls from origin gets.
ZEBNET_VERDICT zebnet_gate_verdict(ZEBM_CLASS cls, ZEBNET_ORIGIN origin);
// The gate of one message from node (length bytes without the ETX): the verdict, the
// own_link form only for a ZKILL or ZERASE. A refusal is warned about here, once a minute for a
// sender and class (the next says how many were held back), and a record of the partner's
// transfer once for its type in the transfer: a record as the record path names
// one ('DI record "...": refused, not a configured unit (identity and partners) (unit network,
// 10.88.6.2)'), any other message as "Unit network: ZKILL from 10.88.6.2 refused: not a
// configured unit (command)".
ZEBNET_VERDICT zebnet_gate(WORD node, const char *message, WORD length);
// The warning of a refusal the gate did not make itself (a ZERASE of a node that is linked):
// "Unit network: <what> from <sender> refused: <why>", once a minute for the sender and key.
void zebnet_gate_warning(WORD node, WORD key, const char *what, const char *why);
