// Entry points of the fuzz targets: each takes one input, runs it through one decoder of
// outside input on state reset for it, and returns 0. The libFuzzer programs and the replay
// test call the same functions.
#pragma once

#include <cstddef>
#include <cstdint>

#define ZEB_FUZZ_TARGETS(X)                                                                        \
    X(zebarg_line)                                                                                 \
    X(zebarg_file)                                                                                 \
    X(objfile)                                                                                     \
    X(swp08)                                                                                       \
    X(record_body)                                                                                 \
    X(extport)                                                                                     \
    X(records)                                                                                     \
    X(tsl_options)                                                                                 \
    X(koqlogs_options)                                                                             \
    X(variables)                                                                                   \
    X(netinfo)                                                                                     \
    X(display_text)                                                                                \
    X(avenue)                                                                                      \
    X(kaleido_serial)                                                                              \
    X(zandar)                                                                                      \
    X(koqnet_rx)                                                                                   \
    X(extport_reg)                                                                                 \
    X(identity)                                                                                    \
    X(zebstate)                                                                                    \
    X(bootctrl)                                                                                    \
    X(clock_file)                                                                                  \
    X(cfgconvert)                                                                                  \
    X(readback)                                                                                    \
    X(keyboard)                                                                                    \
    X(tsl_switcher)                                                                                \
    X(tsl5_switcher)                                                                               \
    X(web_form)                                                                                    \
    X(web_pages)                                                                                   \
    X(ws_handshake)                                                                                \
    X(ws_frames)                                                                                   \
    X(webterm_keys)                                                                                \
    /* file transfer */                                                                            \
    X(ft_request)                                                                                  \
    X(wapi_private)                                                                                \
    X(rpf_file)                                                                                    \
    X(redis_message)                                                                               \
    X(zebnet_records)                                                                              \
    X(xover_state)                                                                                 \
    X(zebnet_receive)                                                                              \
    X(gndf_file)                                                                                   \
    X(gblnet_receive)                                                                              \
    /* web user file */                                                                            \
    X(np_conversion)                                                                               \
    /* discovery and set-up */                                                                     \
    X(setup_message)                                                                               \
    X(discovery_query)                                                                             \
    X(console_frames)                                                                              \
    X(console_tcp)                                                                                 \
    X(tm_port)                                                                                     \
    X(debug_variables)                                                                             \
    /* local control panels */                                                                     \
    X(qem_rx)                                                                                      \
    X(qem_config)                                                                                  \
    /* panel router lists */                                                                       \
    X(qem_lists)                                                                                   \
    /* panel files */                                                                              \
    X(qem_files)                                                                                   \
    /* remote terminal and ping */                                                                 \
    X(remterm_keys)                                                                                \
    X(ping_reply)                                                                                  \
    X(quartz)                                                                                      \
    X(datatek)                                                                                     \
    X(eos2000)                                                                                     \
    X(quartze)                                                                                     \
    X(encore)                                                                                      \
    X(sms7ndx)                                                                                     \
    X(kframe_xml)                                                                                  \
    X(kaleido_xml)                                                                                 \
    X(barco_reply)                                                                                 \
    X(qrmv_rx)                                                                                     \
    X(tmv_http)                                                                                    \
    X(m2100)                                                                                       \
    X(probel)                                                                                      \
    X(vikinx)                                                                                      \
    X(bcs_z)                                                                                       \
    X(ncp6464)                                                                                     \
    X(nexus)                                                                                       \
    X(nv9000)                                                                                      \
    X(nvision_serial)                                                                              \
    X(nvudp)                                                                                       \
    X(pesa_serial)                                                                                 \
    X(sierra)                                                                                      \
    X(perc2000)                                                                                    \
    X(utah_serial)                                                                                 \
    X(utah_rcp3)                                                                                   \
    X(leitch)                                                                                      \
    X(hlrc)                                                                                        \
    X(horizon)                                                                                     \
    X(videohub)                                                                                    \
    X(symphony)                                                                                    \
    X(kalypso)                                                                                     \
    X(kahuna)                                                                                      \
    X(kayenne)                                                                                     \
    X(gvg4000)                                                                                     \
    X(calrec_console)                                                                              \
    X(calrec_swp08)                                                                                \
    X(dyvi_lines)                                                                                  \
    X(bpix_xml)                                                                                    \
    X(forasw)                                                                                      \
    X(hd1000)                                                                                      \
    X(dakinp)                                                                                      \
    X(oesinp)                                                                                      \
    X(score_http)                                                                                  \
    X(score_json)                                                                                  \
    X(uip_link)                                                                                    \
    X(uip_messages)                                                                                \
    X(uip_loader)                                                                                  \
    /* GPI records and 5910 board replies */                                                       \
    X(gpi_records)                                                                                 \
    X(dio5910_reply)                                                                               \
    X(rpp_link)                                                                                    \
    X(ln21_image)                                                                                  \
    X(ln21_link)                                                                                   \
    /* 5911 board datagrams and TCP streams */                                                     \
    X(gpi5911_udp)                                                                                 \
    X(gpi5911_tcp)                                                                                 \
    /* name transmitters */                                                                        \
    X(adam_lines)                                                                                  \
    X(acos_frames)                                                                                 \
    X(gswr_rx)                                                                                     \
    /* the MPK panel bus */                                                                        \
    X(mpk_bus)                                                                                     \
    X(dd35_params)                                                                                 \
    /* the coax bus readers and the M60 preset file */                                             \
    X(coax_m60)                                                                                    \
    X(m60_file)                                                                                    \
    X(coax_k7r)                                                                                    \
    /* the label-protocol switchers and the resource panel */                                      \
    X(qrswr_label)                                                                                 \
    X(kb50)                                                                                        \
    /* the alarm-controller bus and its texts */                                                   \
    X(alarm_link)                                                                                  \
    X(alx_args)

#define ZEB_FUZZ_DECLARE(name) int fuzz_##name(const uint8_t *data, size_t size);
ZEB_FUZZ_TARGETS(ZEB_FUZZ_DECLARE)
#undef ZEB_FUZZ_DECLARE
