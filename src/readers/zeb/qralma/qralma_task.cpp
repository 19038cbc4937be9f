// The alarm bus port task and the application protocol: devices made and deleted on router
// output events, each remote controller walked through its device status, channel and signal
// configuration and the status of every condition, the statuses kept current by channel
// status requests, and a tally calculation posted whenever a status changes.
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "core/settings.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "readers/zeb/qralma/qralma.h"
#include "tally/tally.h"

void qralma_texts_changed() {
    (router_hooks.tally_calc_post)(TEO_STATUS_CHANGE, __FILE__, __LINE__);
    tally_evaluate_request(EXP_NULL, static_cast<int>(NULL_TOOBJ_INDEX), FALSE);
}

namespace {

BOOL running(const QRALMA_COMCTRL *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}
BOOL debug_on(const QRALMA_COMCTRL *p) {
    return debug_channel_now() == p->logical_port;
}

BOOL good_status(BYTE code) {
    return code <= AC_DSB || code == AC_NCFG;
}

void name_copy(char *out, size_t width, const BYTE *in) {
    for (size_t i = 0; i < width; i++)
        out[i] = (in[i] >= 0x20 && in[i] < 0x7F) ? static_cast<char>(in[i]) : ' ';
    out[width] = 0;
}

void send(QRALMA_COMCTRL *p, WORD device, const BYTE *m, WORD n) {
    tx_write(p, device, 1, n, m);
}

void on_change_list(QRALMA_COMCTRL *p, WORD device) {
    QRALMA_DEVCTRL &d = qralma_devctrl[device];
    if (d.on_change_list || p->change_count >= MAXDEVICE)
        return;
    p->change_list[p->change_count++] = device;
    d.on_change_list = TRUE;
    d.change_timer = -1;
    p->_tx_addreq_timer = ALM_NORMAL_REQUEST_TIME;
}

void off_change_list(QRALMA_COMCTRL *p, WORD device) {
    for (WORD i = 0; i < p->change_count; i++)
        if (p->change_list[i] == device) {
            memmove(&p->change_list[i], &p->change_list[i + 1],
                    (p->change_count - i - 1) * sizeof p->change_list[0]);
            p->change_count--;
            break;
        }
    qralma_devctrl[device].on_change_list = FALSE;
}

void chnlsts_request(QRALMA_COMCTRL *p, WORD device) {
    static const BYTE m[3] = {3, QRAMSG_CHNLSTSREQ, 0};
    send(p, device, m, sizeof m);
    on_change_list(p, device);
}

// ---- replies ---------------------------------------------------------------------------------

BOOL has_store(QRALMA_COMCTRL *p, QRALMA_DEVCTRL &d) {
    if (d.store)
        return TRUE;
    if (debug_on(p))
        dbg_printf("\nALM[%d] QRALM channel not set up (#chs=%d) line %d", p->logical_port,
                   d.objects_reported, __LINE__);
    return FALSE;
}

void devsts_process(QRALMA_DEVCTRL &d, const BYTE *data, WORD n) {
    if (d.store || n < 12)
        return;
    BYTE channels = data[11];
    if (channels == 0 || channels >= MAXCHANNELPERDEVICE) {
        if (debug_output_verbosity & 2)
            dbg_printf(channels == 0 ? "\nQRALM device with 0 channels reported (ignored)"
                                     : "\nQRALM device with too many channels reported (ignored)");
        return;
    }
    d.store = TRUE;
    d.objects_reported = channels;
}

void chnlcfg_process(QRALMA_COMCTRL *p, QRALMA_DEVCTRL &d, const BYTE *data, WORD n) {
    if (!has_store(p, d) || n < 34)
        return;
    BYTE ch = data[0];
    if (ch < MAXCHANNELPERDEVICE) {
        QRALMA_CHNL &c = d.chnl[ch];
        WORD alarms = data[33] > MAXALARMPERCHANNEL ? MAXALARMPERCHANNEL : data[33];
        if (!c.present) {
            memset(static_cast<void *>(&c), 0, sizeof c);
            c.present = TRUE;
            c.store = TRUE;
            c.signal_max = data[31];
            c.condition_max = data[32];
            c.id = ch;
        }
        name_copy(c.name, CHANNELNAMESIZE, &data[12]);
        c.objects_reported = alarms;
        if (!(d.objects_bitmap & (1u << ch))) {
            if (d.objects_received >= d.objects_reported) {
                if (debug_output_verbosity & 1)
                    report_error(ERR_WARNING, "Configured-channel total error");
            } else {
                d.objects_received++;
                d.objects_bitmap |= 1u << ch;
            }
        }
    }
    comled_update(d.comled_handle, QRALMA_REPLY_LINK_MS);
}

void sigcfg_process(QRALMA_COMCTRL *p, QRALMA_DEVCTRL &d, const BYTE *data, WORD n) {
    if (!has_store(p, d) || n < 9)
        return;
    BYTE ch = data[0], sg = data[1];
    if (ch < MAXCHANNELPERDEVICE && d.chnl[ch].present) {
        QRALMA_CHNL &c = d.chnl[ch];
        if (sg >= MAXSIGNALPERCHANNEL) {
            report_error(ERR_WARNING, "QRALM: signal id out of range");
        } else {
            QRALMA_SIGN &s = c.sign[sg];
            if (!s.present) {
                memset(static_cast<void *>(&s), 0, sizeof s);
                s.present = TRUE;
                s.store = TRUE;
            }
            name_copy(s.name, SIGNALNAMESIZE, &data[2]);
            s.objects_reported = data[8] > MAXCONDITIONPERSIGNAL ? MAXCONDITIONPERSIGNAL : data[8];
            s.id = sg;
            c.condition_max = data[7];
            if (!(c.names_bitmap & (1u << sg))) {
                if (c.names_received >= MAXSIGNALPERCHANNEL) {
                    if (debug_output_verbosity & 1)
                        report_error(ERR_WARNING, "Configured-signal total error");
                } else {
                    c.names_received++;
                    c.names_bitmap = static_cast<WORD>(c.names_bitmap | (1u << sg));
                }
            }
        }
    }
    comled_update(d.comled_handle, QRALMA_REPLY_LINK_MS);
}

void sigsts_process(QRALMA_COMCTRL *p, QRALMA_DEVCTRL &d, const BYTE *data, WORD n) {
    if (!has_store(p, d) || n < 21)
        return;
    BYTE ch = data[0], sg = data[1], cd = data[2];
    if (ch >= MAXCHANNELPERDEVICE || sg >= MAXSIGNALPERCHANNEL) {
        qralma_device_refresh(d.device_index);
        if (debug_output_verbosity & 1)
            report_error(ERR_WARNING,
                         ch >= MAXCHANNELPERDEVICE ? "Bad channel id" : "Bad signal id");
        return;
    }
    if (cd >= MAXCONDITIONPERSIGNAL) {
        report_error(ERR_WARNING, "QRALM: condition id out of range");
        return;
    }
    QRALMA_CHNL &c = d.chnl[ch];
    if (!c.present || !c.store)
        return;
    QRALMA_SIGN &s = c.sign[sg];
    if (!s.present || !s.store) {
        report_error(ERR_WARNING, "QRALM: signal status for a signal not configured");
        return;
    }
    QRALMA_COND &k = s.cond[cd];
    if (!k.present) {
        memset(static_cast<void *>(&k), 0, sizeof k);
        k.present = TRUE;
        k.location = 255;
    }
    name_copy(k.name, CONDITIONNAMESIZE, &data[3]);
    if (!(c.objects_bitmap[sg] & (1u << cd))) {
        if (c.objects_received >= c.objects_reported) {
            if (debug_output_verbosity & 1)
                report_error(ERR_WARNING, "Configured-alarm channel total error");
        } else {
            c.objects_received++;
            c.objects_bitmap[sg] |= 1u << cd;
        }
    }
    if (!(s.objects_bitmap & (1u << cd))) {
        if (s.objects_received >= MAXCONDITIONPERSIGNAL) {
            if (debug_output_verbosity & 1)
                report_error(ERR_WARNING, "Configured-alarm signal total error");
        } else {
            s.objects_received++;
            s.objects_reported = s.objects_received;
            s.objects_bitmap |= 1u << cd;
        }
    }
    k.id = cd;
    if (good_status(data[19])) {
        k.status = data[19];
        k.location = data[20];
    } else if (debug_on(p)) {
        dbg_printf("2:BADSTATUS %d ignored ", data[19]);
    }
    if (data[20] == 2 && c.objects_received != c.objects_reported)
        c.objects_reported = c.objects_received;
    qralma_texts_changed();
    d.recd_signal = sg;
    d.recd_condition = cd;
    comled_update(d.comled_handle, QRALMA_REPLY_LINK_MS);
}

template <size_t N> void list_add(WORD (&list)[N], WORD &length, BOOL member, WORD value) {
    if (!member && length < N)
        list[length++] = value;
}

// What the "ALX" texts read of a device, a channel or a signal besides its conditions' own
// statuses: the count and the list of members in each status. A channel status reply rebuilds
// these, and the first one after the walk fills them with the statuses the walk already knew.
struct SHOWN {
    WORD summary[QRALMA_STATUSES];
    WORD length[QRALMA_STATUSES];
    WORD list[QRALMA_STATUSES][MAXCONDITIONPERSIGNAL];
};

template <typename T> SHOWN shown_of(const T &o) {
    SHOWN s = {};
    for (WORD idx = 0; idx < QRALMA_STATUSES; idx++) {
        s.summary[idx] = o.summary[idx];
        s.length[idx] = o.status_length[idx];
        for (WORD n = 0; n < o.status_length[idx]; n++)
            s.list[idx][n] = o.status_list[idx][n];
    }
    return s;
}

// The device's, channel ch's and its signals' lists and counts, to tell whether a rebuild
// changed any (all WORDs, compared as bytes).
struct SHOWN_DEVICE {
    SHOWN device, channel, signal[MAXSIGNALPERCHANNEL];
};

SHOWN_DEVICE shown_device_of(const QRALMA_DEVCTRL &d, BYTE ch) {
    SHOWN_DEVICE s = {};
    s.device = shown_of(d);
    if (ch < MAXCHANNELPERDEVICE) {
        s.channel = shown_of(d.chnl[ch]);
        for (WORD sg = 0; sg < MAXSIGNALPERCHANNEL; sg++)
            s.signal[sg] = shown_of(d.chnl[ch].sign[sg]);
    }
    return s;
}

void chnlsts_process(QRALMA_COMCTRL *p, QRALMA_DEVCTRL &d, const BYTE *data, WORD n) {
    if (!has_store(p, d) || n < 1)
        return;
    d.channel_status_request = TRUE;
    BYTE ch = data[0];
    const SHOWN_DEVICE before = shown_device_of(d, ch);
    memset(d.summary, 0, sizeof d.summary);
    memset(d.status_bitmap, 0, sizeof d.status_bitmap);
    memset(d.status_length, 0, sizeof d.status_length);
    BOOL changed = FALSE;
    if (ch < MAXCHANNELPERDEVICE && d.chnl[ch].present) {
        QRALMA_CHNL &c = d.chnl[ch];
        memset(c.summary, 0, sizeof c.summary);
        memset(c.status_bitmap, 0, sizeof c.status_bitmap);
        memset(c.status_length, 0, sizeof c.status_length);
        if (c.condition_max > MAXCONDITIONPERSIGNAL || !c.store) {
            report_error(ERR_WARNING, "QRALM: channel status of a channel not configured");
        } else {
            for (WORD sg = 0; sg < MAXSIGNALPERCHANNEL; sg++) {
                QRALMA_SIGN &s = c.sign[sg];
                if (!s.present)
                    continue;
                memset(s.summary, 0, sizeof s.summary);
                memset(s.status_bitmap, 0, sizeof s.status_bitmap);
                memset(s.status_length, 0, sizeof s.status_length);
                for (WORD cd = 0; cd < MAXCONDITIONPERSIGNAL; cd++) {
                    QRALMA_COND &k = s.cond[cd];
                    if (!k.present)
                        continue;
                    size_t at = 1 + (static_cast<size_t>(sg) * c.condition_max) / 2 + cd / 2;
                    if (at >= n)
                        continue;
                    BYTE code = (cd & 1) ? static_cast<BYTE>(data[at] >> 4)
                                         : static_cast<BYTE>(data[at] & 0x0F);
                    if (!good_status(code))
                        continue;
                    if (k.status != code)
                        changed = TRUE;
                    k.status = code;
                    k.location = 255;
                    WORD idx = qralma_status_idx[code];
                    if (code != AC_NCFG) {
                        d.summary[idx]++;
                        c.summary[idx]++;
                        s.summary[idx]++;
                    }
                    list_add(d.status_list[idx], d.status_length[idx],
                             (d.status_bitmap[idx] >> ch) & 1, ch);
                    d.status_bitmap[idx] = static_cast<BYTE>(d.status_bitmap[idx] | (1u << ch));
                    list_add(c.status_list[idx], c.status_length[idx],
                             (c.status_bitmap[idx] >> sg) & 1, sg);
                    c.status_bitmap[idx] = static_cast<BYTE>(c.status_bitmap[idx] | (1u << sg));
                    list_add(s.status_list[idx], s.status_length[idx],
                             (s.status_bitmap[idx] >> cd) & 1, cd);
                    s.status_bitmap[idx] = static_cast<WORD>(s.status_bitmap[idx] | (1u << cd));
                }
            }
        }
    }
    off_change_list(p, d.device_index);
    // A text may change with no status changing: the first reply after the walk lists the
    // statuses the walk read one by one, and an evaluation made before it showed none.
    const SHOWN_DEVICE after = shown_device_of(d, ch);
    if (changed || memcmp(&before, &after, sizeof before) != 0)
        qralma_texts_changed();
    comled_update(d.comled_handle, QRALMA_REPLY_LINK_MS);
}

WORD device_of(QRALMA_COMCTRL *p, ADDRESS origin) {
    for (WORD i = 0; i < p->device_count; i++) {
        WORD di = p->device_list[i];
        if (di == p->local_device_index)
            continue;
        const QRALMA_DEVCTRL &d = qralma_devctrl[di];
        if (d.addr.addr == 0xFF)
            continue;
        if (origin.addr == d.addr.addr && (origin.line == 0xFF || origin.line == d.addr.line))
            return di;
    }
    return QRALMA_NO_DEVICE;
}

} // namespace

void qralma_frame_apply(QRALMA_COMCTRL *p, ADDRESS origin, const BYTE *data, WORD count) {
    WORD i = 0;
    while (i < count) {
        WORD length = data[i];
        if (length == 0) {
            if (debug_on(p))
                dbg_printf("\nALM[%d] zero-length message received ", p->logical_port);
            return;
        }
        if (length < 2 || i + length > count) {
            if (debug_on(p))
                dbg_printf("\nALM[%d] message past the frame's end ", p->logical_port);
            return;
        }
        BYTE type = data[i + 1];
        const BYTE *body = &data[i + 2];
        WORD n = static_cast<WORD>(length - 2);
        rws_lockw(&qralma_model_rws);
        WORD di = device_of(p, origin);
        if (di == QRALMA_NO_DEVICE) {
            if (debug_on(p))
                dbg_printf("\nALM[%d] received message from unknown device %02x,%02x",
                           p->logical_port, origin.line, origin.addr);
        } else {
            QRALMA_DEVCTRL &d = qralma_devctrl[di];
            d.retry_count = 0;
            switch (type) {
            case QRAMSG_DEVSTSREP:
                devsts_process(d, body, n);
                break;
            case QRAMSG_CHNLCFGREP:
                chnlcfg_process(p, d, body, n);
                break;
            case QRAMSG_SIGCFGREP:
                sigcfg_process(p, d, body, n);
                break;
            case QRAMSG_CHNLSUMREP:
                chnlsts_request(p, di);
                break;
            case QRAMSG_SIGSTSREP:
                sigsts_process(p, d, body, n);
                break;
            case QRAMSG_CHNLSTSREP:
                chnlsts_process(p, d, body, n);
                break;
            case QRAMSG_SIGDTLREP:
            case QRAMSG_CONDTLREP:
                break;
            default:
                if (debug_output_verbosity & 1)
                    dbg_printf("\nALM[%d] msg type 0x%02x ", p->logical_port, type);
                break;
            }
        }
        rws_unlockw(&qralma_model_rws);
        i = static_cast<WORD>(i + length);
    }
}

void qralma_rx_process(QRALMA_COMCTRL *p) {
    while (p->_rx_get != p->_rx_put2) {
        p->_rx_get = (p->_rx_get + 1) % QRALMA_RX_BUFFERS;
        const QRALMA_RXBUFFER &r = p->_rx_buf[p->_rx_get];
        if (debug_on(p)) {
            dbg_printf("\nALM[%d] RX: t:%02x,%02x o:%02x,%02x ", p->logical_port, r.tline, r.taddr,
                       r.oline, r.oaddr);
            for (WORD i = 0; i < r.bytecount && i < QRALMA_MAX_RX_BYTE; i++)
                dbg_printf("%02x ", r.buffer[i]);
        }
        if (r.bytecount == 0 || r.bytecount > QRALMA_MAX_RX_BYTE)
            continue;
        if (r.buffer[0] != ALM_MSG) {
            if (debug_output_verbosity & 1)
                dbg_printf("\nALM[%d] Unknown message class %02x ", p->logical_port, r.buffer[0]);
            continue;
        }
        if (r.bytecount < 3)
            continue;
        // The prefix before and the two CRC bytes after are not part of the messages.
        qralma_frame_apply(p, {r.oline, r.oaddr}, &r.buffer[1], static_cast<WORD>(r.bytecount - 3));
    }
}

namespace {

// One request for device d, the walk of its configuration; TRUE when something went out or an
// address was asked for.
BOOL device_request(QRALMA_COMCTRL *p, WORD di) {
    QRALMA_DEVCTRL &d = qralma_devctrl[di];
    if (!qralma_address_known(d.addr)) {
        p->retry_count++;
        if (p->retry_count > 8 || p->new_device >= MAXDEVICE) {
            p->new_device = di;
            p->retry_count = 0;
            if (debug_on(p))
                dbg_printf("\nALM[%d] device %d address requested", p->logical_port, di);
        }
        return TRUE;
    }
    if (!d.store) {
        static const BYTE m[2] = {2, QRAMSG_DEVSTSREQ};
        send(p, di, m, sizeof m);
        return TRUE;
    }
    if (d.objects_received < d.objects_reported) {
        const BYTE m[3] = {3, QRAMSG_CHNLCFGREQ, static_cast<BYTE>(d.objects_received)};
        send(p, di, m, sizeof m);
        return TRUE;
    }
    for (WORD r = 0; r < d.objects_reported; r++) {
        QRALMA_CHNL &c = d.chnl[r];
        if (!c.present || !c.store)
            continue;
        if (c.names_received < MAXSIGNALPERCHANNEL) {
            const BYTE m[4] = {4, QRAMSG_SIGCFGREQ, static_cast<BYTE>(r),
                               static_cast<BYTE>(c.names_received)};
            send(p, di, m, sizeof m);
            return TRUE;
        }
        if (c.objects_received < c.objects_reported) {
            if (c.csreqcnt != 0) {
                c.csreqcnt++;
                if (c.csreqcnt & 1) {
                    chnlsts_request(p, di);
                    return TRUE;
                }
            }
            if (c.objects_received == 0) {
                d.recd_signal = d.recd_condition = 0;
                const BYTE m[7] = {7, QRAMSG_SIGSTSREQ, static_cast<BYTE>(r), 0, 0, 0, 2};
                send(p, di, m, sizeof m);
            } else {
                const BYTE m[7] = {
                    7, QRAMSG_SIGSTSREQ, static_cast<BYTE>(r), d.recd_signal, d.recd_condition, 0,
                    4};
                send(p, di, m, sizeof m);
            }
            return TRUE;
        }
        c.csreqcnt = 0;
    }
    return FALSE;
}

void refresh(QRALMA_COMCTRL *p, WORD di) {
    QRALMA_DEVCTRL &d = qralma_devctrl[di];
    int32_t now = static_cast<int32_t>(read_timer_tick());
    if (!d.channel_status_request) {
        chnlsts_request(p, di);
        d.gtick1 = d.gtick2 = now;
        return;
    }
    d.device_refresh_timer -= now - d.gtick1;
    d.gtick1 = now;
    if (d.device_refresh_timer > 0) {
        d.status_refresh_timer -= now - d.gtick2;
        d.gtick2 = now;
        if (d.status_refresh_timer < 1 && !(debug_flag[9])) {
            if (debug_on(p))
                dbg_printf("\nALM[%d] status refresh", p->logical_port);
            d.status_refresh_timer = ALM_STATUS_REFRESH_TIME;
            d.channel_status_request = FALSE;
        }
    } else {
        if (debug_on(p))
            dbg_printf("\nALM[%d] device refresh", p->logical_port);
        if (!debug_flag[9]) {
            d.device_refresh_timer = ALM_DEVICE_REFRESH_TIME;
            qralma_device_refresh(di);
        }
    }
}

BOOL status_change_process(QRALMA_COMCTRL *p) {
    WORD i = 0;
    while (i < p->change_count) {
        WORD di = p->change_list[i];
        QRALMA_DEVCTRL &d = qralma_devctrl[di];
        if (di == p->local_device_index) {
            i++;
            continue;
        }
        if (!qralma_address_known(d.addr) || !d.store || d.objects_reported == 0) {
            off_change_list(p, di);
            continue;
        }
        static const BYTE m[3] = {3, QRAMSG_CHNLSTSREQ, 0};
        send(p, di, m, sizeof m);
        return TRUE;
    }
    return FALSE;
}

} // namespace

void qralma_device_address_request(QRALMA_COMCTRL *p, int32_t elapsed) {
    if (p->local_device_index >= MAXDEVICE ||
        !qralma_address_known(qralma_devctrl[p->local_device_index].addr))
        return;
    p->_tx_addreq_timer -= elapsed;
    if (p->_tx_addreq_timer >= 1)
        return;
    p->_tx_addreq_timer = ALM_NORMAL_REQUEST_TIME;
    rws_lockw(&qralma_model_rws);
    if (!status_change_process(p) && p->device_count > 0) {
        WORD di = p->device_list[0];
        if (di != p->local_device_index) {
            if (device_request(p, di))
                __atomic_store_n(&p->_cfg_timer, QRALMA_CFG_TIME, __ATOMIC_RELEASE);
            else
                refresh(p, di);
        }
    }
    // The next device in turn; the local device is passed over.
    for (int turn = 0; turn < 2 && p->device_count > 1; turn++) {
        WORD first = p->device_list[0];
        memmove(&p->device_list[0], &p->device_list[1],
                (p->device_count - 1) * sizeof p->device_list[0]);
        p->device_list[p->device_count - 1] = first;
        if (p->device_list[0] != p->local_device_index)
            break;
    }
    rws_unlockw(&qralma_model_rws);
}

DWORD qralma_task(USER_PTR arg) {
    QRALMA_COMCTRL *p =
        arg >= 0 && arg < QRALMA_LPORTS ? qralma_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "qralma_task: port without an alarm bus");
        return 0;
    }
    LPORT lport = p->logical_port;
    TASKHDL task = __atomic_load_n(&p->main_task_no, __ATOMIC_ACQUIRE);
    // The unit active and the configuration loaded, or the removal: whichever comes first.
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (running(p) && WaitForSingleObject(h, 50) != WAIT_OBJECT_0) {
        }
    while (running(p)) {
        WORD type = 0;
        WORD message[120] = {};
        int32_t elapsed = 0;
        RET_CODE rc =
            exec_message_pend(task, &type, message, sizeof message, p->_task_time, &elapsed);
        if (!running(p))
            break;
        if (rc == EXEC_RET_MAILBOX_FULL && type == EXECMSG_DEVICE_INIT)
            qralma_device_create(message[0], message[1], message[2]);
        else if (rc == EXEC_RET_MAILBOX_FULL && type == EXECMSG_DEVICE_DELETE)
            qralma_device_delete(message[0], message[1], message[2]);
        // Set-up's output events re-arm the override timer meanwhile: a round that lost the
        // race leaves the new value to the next.
        int32_t cfg = __atomic_load_n(&p->_cfg_timer, __ATOMIC_ACQUIRE);
        if (cfg > 0) {
            int32_t left = cfg - elapsed > 0 ? cfg - elapsed : 0;
            if (__atomic_compare_exchange_n(&p->_cfg_timer, &cfg, left, FALSE, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE) &&
                left == 0)
                qralma_name_override_refresh(p);
        }
        lockw_logical_port(RM_QRALMA, lport);
        EnterCriticalSection(&p->link_cs);
        qralma_timeout_process(p, elapsed);
        qralma_rx_process(p);
        qralma_device_address_request(p, elapsed);
        if (debug_on(p)) {
            const QRALMA_DEVCTRL *local = p->local_device_index < MAXDEVICE
                                              ? &qralma_devctrl[p->local_device_index]
                                              : nullptr;
            if (local && (local->addr.line != local->addr_old.line ||
                          local->addr.addr != local->addr_old.addr ||
                          p->mst_addr.line != p->mst_addr_old.line ||
                          p->mst_addr.addr != p->mst_addr_old.addr)) {
                qralma_devctrl[p->local_device_index].addr_old = local->addr;
                p->mst_addr_old = p->mst_addr;
                dbg_printf("\nmy-addres:%d,%d, mst-addres:%d,%d", local->addr.line,
                           local->addr.addr, p->mst_addr.line, p->mst_addr.addr);
            }
        }
        LeaveCriticalSection(&p->link_cs);
        unlockw_logical_port(RM_QRALMA, lport);
        if (exec_task_return(task))
            break;
    }
    // The remover waits for this; nothing of the record is touched afterwards.
    __atomic_store_n(&p->main_task_no, NULL_TASK, __ATOMIC_RELEASE);
    exec_task_terminate(task);
}
