// The router readers' wiring into the device-model table.
#include "readers/bind.h"

#include "readers/bts/bcs.h"
#include "readers/bts/mpk3040.h"
#include "readers/bts/mpkdd35.h"
#include "readers/bts/swracos.h"
#include "readers/calrec/calrec_console.h"
#include "readers/calrec/calrec_swp08.h"
#include "readers/evertz/evtzsym.h"
#include "readers/evertz/quartz.h"
#include "readers/evertz/quartze.h"
#include "readers/evs/evsswrc.h"
#include "readers/evs/score.h"
#include "readers/gv/encore/encore.h"
#include "readers/gv/gvg4000a.h"
#include "readers/gv/horizona.h"
#include "readers/gv/kahuna/kahuna.h"
#include "readers/gv/kalypso/kalypso.h"
#include "readers/gv/kayenne/kayenne.h"
#include "readers/gv/kframe/kframe.h"
#include "readers/gv/m2100/m2100a.h"
#include "readers/gv/sms7ndx/sms7ndx.h"
#include "readers/harris/harrise.h"
#include "readers/harris/hlrce.h"
#include "readers/harris/leitcha.h"
#include "readers/nvision/nv9000/nv9000.h"
#include "readers/nvision/nvision.h"
#include "readers/nvision/nvudp.h"
#include "readers/pesa/pesaa.h"
#include "readers/pesa/pesae.h"
#include "readers/pesa/sierraa.h"
#include "readers/probel/probel.h"
#include "readers/probel/swp08e.h"
#include "readers/routers/datateka.h"
#include "readers/routers/emberp.h"
#include "readers/routers/eos2000.h"
#include "readers/routers/ncp6464.h"
#include "readers/routers/nexus.h"
#include "readers/routers/videohub.h"
#include "readers/routers/vikinx.h"
#include "readers/scoreboards/dakinp.h"
#include "readers/scoreboards/oesinp.h"
#include "readers/stsread.h"
#include "readers/switchers/bpixswr.h"
#include "readers/switchers/foraswrs.h"
#include "readers/switchers/snellwilcox.h"
#include "readers/tsl/tsl5swr.h"
#include "readers/tsl/tslswr.h"
#include "readers/utah/utaha.h"
#include "readers/utah/utahe.h"
#include "readers/zeb/qralma/qralma.h"
#include "readers/zeb/qrk7ra.h"
#include "readers/zeb/qrkb50.h"
#include "readers/zeb/qrm60.h"
#include "readers/zeb/qrswr.h"

#include "log/dbgcounters.h"
#include "tally/tally.h"
#include "var/sysvar.h"

void readers_bind() {
    swp08e_register();
    evs_score_register();
    tslswr_register();
    tsl5swr_register();
    qrswr_register();
    qrkb50_register();
    debug_counters_register("qrkb50_event", qrkb50_event, sizeof qrkb50_event);
    debug_counters_register("qrswrc_event", qrswrc_event, sizeof qrswrc_event);
    debug_counters_register("qrswrs_event", qrswrs_event, sizeof qrswrs_event);
    // Their debug counters, for the debug pages and the counter clear.
    debug_counters_register("tslswr_event", tslswr_event, sizeof tslswr_event);
    debug_counters_register("tslswrc_event", tslswrc_event, sizeof tslswrc_event);
    debug_counters_register("tslswrs_event", tslswrs_event, sizeof tslswrs_event);
    quartz_register();
    quartze_register();
    nsbus_register();
    sysvar_handler_register(SV_QUARTZE_PARAM, quartze_variable_hdlr, nullptr);
    vikinx_register();
    bcs_register();
    bmvhe_register();
    evtzsym_register();
    emberp_register();
    ncp_register();
    sysvar_handler_register(SV_NCP_PARM, ncp_variable_hdlr, nullptr);
    nexus_register();
    debug_counters_register("nexus_event", nexus_event, sizeof nexus_event);
    nv9000_register();
    nv9000l_register();
    sysvar_handler_register(SV_NV9000_PARM, nv9000_variable_hdlr, nullptr);
    sysvar_handler_register(SV_NV9000L_PARM, nv9000l_variable_hdlr, nullptr);
    debug_counters_register("nv9000_event", nv9000_event, sizeof nv9000_event);
    nvision_register();
    debug_counters_register("nvision_event", nvision_event, sizeof nvision_event);
    nvudp_register();
    swr_atem_register();
    probelGRP_register();
    probelGSP_register();
    kalypso_register();
    debug_counters_register("kalypso_event", kalypso_event, sizeof kalypso_event);
    kahuna_register();
    kayenne_register();
    gvg4000a_register();
    encore_register();
    sysvar_handler_register(SV_ENCORE_PARM, encore_variable_hdlr, nullptr);
    debug_counters_register("encorea_event", encorea_event, sizeof encorea_event);
    sms7ndx_register();
    for (int32_t type : {SV_SMS7NDXA_POLLTIME, SV_SMS7NDX_TAKEMSG, SV_SMS7NDX_NAMEREQTIME})
        sysvar_handler_register(type, sms7ndxa_variable_hdlr, nullptr);
    debug_counters_register("sms7ndxa_event", sms7ndxa_event, sizeof sms7ndxa_event);
    kframe_register();
    sysvar_handler_register(SV_KFRAME_PARM, kframe_variable_hdlr, nullptr);
    debug_counters_register("kframe_event", kframe_event, sizeof kframe_event);
    m2100a_register();
    m21pnla_register();
    pesaa_register();
    sierraa_register();
    pesae_register();
    pesane_register();
    utaha_register();
    utahe_register();
    sysvar_handler_register(SV_GVG4000_TABLE4, gvg4000a_variable_hdlr, nullptr);
    leitcha_register();
    horizona_register();
    harrise_register();
    hlrce_register();
    sysvar_handler_register(SV_HLRC_PARAM, hlrc_variable_hdlr, nullptr);
    datateka_register();
    eos2000a_register();
    sysvar_handler_register(SV_EOS2000_CTLADDR, eos2000a_variable_hdlr, nullptr);
    sysvar_handler_register(SV_EOS2000_HANDSHAKE, eos2000a_variable_hdlr, nullptr);
    foraswrs_register();
    snellwilcox_register();
    debug_counters_register("snellwilcox_event", snellwilcox_event, sizeof snellwilcox_event);
    dakinp_register();
    debug_counters_register("dakinp_event", dakinp_event, sizeof dakinp_event);
    oesinp_register();
    debug_counters_register("oesinp_event", oesinp_event, sizeof oesinp_event);
    calrece_register();
    calrecs_register();
    evsswrc_register();
    debug_counters_register("evsswrc_event", evsswrc_event, sizeof evsswrc_event);
    bpix_swr_register();
    debug_counters_register("bpix_swr_event", bpix_swr_event, sizeof bpix_swr_event);
    debug_counters_register("stsread_client_event", stsread_client_event,
                            sizeof stsread_client_event);
    mpkdd35_register();
    kayak_register();
    sysvar_handler_register(SV_MPKDD35_CPVALUE, mpkDD35_variable_hdlr, nullptr);
    debug_counters_register("mpkDD35a_event", mpkDD35a_event, sizeof mpkDD35a_event);
    mpk3040_register();
    debug_counters_register("mpk3040a_event", mpk3040a_event, sizeof mpk3040a_event);
    swr_acos_register();
    swr_acos_bind();
    qrm60_register();
    debug_counters_register("qrm60_event", qrm60_event, sizeof qrm60_event);
    qrk7ra_register();
    debug_counters_register("qrk7ra_event", qrk7ra_event, sizeof qrk7ra_event);
    qralma_register();
    debug_counters_register("qralma_event", qralma_event, sizeof qralma_event);
    tally_hooks.qralma_get_alarm_status = qralma_get_alarm_status;
    tally_hooks.qralma_get_alarm_name = qralma_get_alarm_name;
}
