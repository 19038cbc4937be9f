# Test files that compile together in the unity build (ZEB_UNITY, on in the instrumented
# builds): each zeb_unity_group() line is one translation unit, built from the files it names
# in one folder of tests/, each by its path there (the tests of a folder with parts, such as the
# readers' families, sit in sub-folders). In a unit every file sees the names of the files before
# it. A name defined twice stops the build; worse, a file's helper (in its anonymous namespace)
# can hide, without a word, a function of the same name that a later file calls from a header,
# and that test then runs the other file's helper. Every group below was checked for both with
# tests/unity_check.py: each file's names resolve in its group as they do in the file alone.
#
# A file named in no group compiles alone, so a new test never changes what another one runs.
# To add one to a group (eight files at most: past that a unit compiles hardly faster and an
# edit recompiles all of it), name it there, build an instrumented tree and run
# tests/unity_check.py on it. A grouped file that gains a helper another file of its group
# also defines stops the instrumented build: take one of the two out of the group (alone it
# compiles as in the plain build) or give the helper one home in a header.

set(zeb_unity_count 0)
function(zeb_unity_group dir)
    math(EXPR count "${zeb_unity_count} + 1")
    set(zeb_unity_count ${count} PARENT_SCOPE)
    foreach(name ${ARGN})
        set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/${dir}/${name}.cpp
                                    PROPERTIES UNITY_GROUP ${dir}_${count})
    endforeach()
endfunction()

zeb_unity_group(cfg cfgbuf_test cfgconvert_test cfgfile_test cfgmaint_test cfgsave_test
                cfgstore_test identity_test recname_test)
zeb_unity_group(cfg rectype_test vocab_test zebstate_test)
zeb_unity_group(comm serial/async485_test serial/asyncled_test serial/asyncvirt_test commvar_test
                dbgport_test devmodel_test devsetup_test)
zeb_unity_group(comm serial/asyncblock_test ip/netset_test ports_test ip/sockwait_test
                ip/tcpip_test ip/txchan_test)
zeb_unity_group(console extport_requests_test extport_test links/waqsdr_test)
zeb_unity_group(core bootctrl_test comled_test crashtest_test fileuser_test folders_test leds_test
                readback_test startup_test)
zeb_unity_group(core supervisor_test syscheck_test tcrled_test version_test zebarg_test)
zeb_unity_group(e2e diag_e2e_test extport_e2e_test folders_test logging_test periph_e2e_test
                records_test router_e2e_test startup_test)
zeb_unity_group(e2e roc_e2e_test tally_e2e_test)
zeb_unity_group(e2e access_e2e_test alarm_e2e_test avenue_e2e_test barco_e2e_test bcs_e2e_test
                cfdfolder_e2e_test coax_e2e_test web_api_e2e_test)
zeb_unity_group(e2e calrec_e2e_test changeover_e2e_test console_e2e_test feed_e2e_test
                gblnet_e2e_test gpi5911_e2e_test gpi_e2e_test web_console_e2e_test)
zeb_unity_group(e2e display_start_e2e_test frontpanel_e2e_test identity_e2e_test kaleido_e2e_test
                keyboard_e2e_test koq_e2e_test koqnet_e2e_test web_debug_e2e_test)
zeb_unity_group(e2e kldxml_e2e_test labels_e2e_test mpk_e2e_test mvwall_e2e_test nvudp_e2e_test
                panels_e2e_test qrswr_e2e_test web_ft_e2e_test)
zeb_unity_group(e2e names_e2e_test panels_state_e2e_test redis_conn_e2e_test redis_mirror_e2e_test
                remterm_e2e_test road_e2e_test rpp_e2e_test web_load_e2e_test)
zeb_unity_group(e2e refused_records_e2e_test serial_router_road_e2e_test setup_e2e_test
                store_e2e_test switcher_standby_e2e_test task_check_e2e_test tm_e2e_test
                web_ports_e2e_test)
zeb_unity_group(e2e statdev_e2e_test tally_log_e2e_test tsl_early_switcher_e2e_test
                vipnet_e2e_test waqnet_e2e_test web_console_app_e2e_test web_rights_e2e_test)
zeb_unity_group(e2e web_accounts_e2e_test web_rpf_e2e_test writer_order_e2e_test zandar_e2e_test
                zebnet_e2e_test)
zeb_unity_group(e2e tsl_switcher_e2e_test web_http_e2e_test web_users_e2e_test)
zeb_unity_group(e2e web_pages_e2e_test web_ws_e2e_test)
zeb_unity_group(exec ets_test message_test)
zeb_unity_group(exec mailbox_test report_test rws_test task_test taskcheck_test tick_test)
zeb_unity_group(frontpanel uipbtl_test uipdebug_test uipevent_test uipkeys_test uiplink_test
                uipmsg_test uiprec_test uiptask_test)
zeb_unity_group(gpi dio5910_line_test dio5910_test dio5911_link_test dio5911_msg_test dio5911_test
                gpikeys_test gpiport_test rpp_line_test)
zeb_unity_group(gpi dio5911_tcp_test rpp_ln21_test rpp_qrl21_test rpp_test)
zeb_unity_group(hashtbl hashcfg_test hashtbl_test)
zeb_unity_group(log crash_test dblring_test debugfile_test keys_test logger_test rmtlog_test
                screen_test)
zeb_unity_group(memory array_test atoms_test object_test objfile_test pgmmem_test sdvlock_test)
zeb_unity_group(net changeover/changeover_test unit_number_test)
zeb_unity_group(port critsec_test dos_test files_test handle_test thread_test waitmulti_test)
zeb_unity_group(panels qem16_test qemcd_test qemcolor_test qemconfig_test qemdeleg_test
                qemfiles_test qemimage_test qeminput_test)
zeb_unity_group(panels qemdisplay_test qeminvite_test qemkeys_test qemlink_test qemmenu_test
                qemport_test qemroute_test qemusers_test)
zeb_unity_group(queue queue_test queuebm_test queuemsg_test stress_test)
zeb_unity_group(redis command_test connection_test live_test mirror_test)
zeb_unity_group(router bind_test forms_test lists_test names_test rdef_test report_test rlocal_test
                roc_test)
zeb_unity_group(router router_test routerio_test services_test status_test take_test tallyq_test
                xpt_test xptstore_test)
zeb_unity_group(statdev address_test clock_test clockdsp_test colour_test dispatch_test info_test
                layout_test names_test)
zeb_unity_group(statdev ids_test options_test portreg_test record_test redundancy_test refresh_test
                sdvqueue_test text_test)
zeb_unity_group(statdev types_test web_test)
zeb_unity_group(tally changelist_test exp_test migrate_test onair_test sdvtally_test signal_test
                tarea_test task_test)
zeb_unity_group(tally exptext_test expvar_test kwgpi_test tlyqueue_test trace_test)
zeb_unity_group(util clocktime_test crc_test parse_test snprintf_test uipcrc_test)
zeb_unity_group(util strings_test timedate_test)
zeb_unity_group(var named_test sysvar_test tvar_test)
zeb_unity_group(web http_test jsonp_test settings_test waccount_test webcomm_test
                websocket_frame_test websocket_test wsession_stress_test)
zeb_unity_group(web wsession_test wvisibility_test)
zeb_unity_group(web api/wapi_console_test api/wapi_ir_test)
zeb_unity_group(web api/wapi_debug_test api/wapi_rpdb_stress_test api/wapi_rpdb_test)
zeb_unity_group(web api/wapi_dispatch_test api/wapi_rpf_test)
zeb_unity_group(web api/wapi_private_test api/wapi_tx_test)
zeb_unity_group(web api/wapi_ft_test api/wapi_pr_test)
zeb_unity_group(web pages/page_escape_test pages/page_index_test)
zeb_unity_group(web pages/page_css_test pages/page_login_test)
zeb_unity_group(writers displays/fourae_test displays/tdc_test displays/thma_test
                tsl/tsl_frame_test tsl/tsl_option_test tsl/tsl_text_test)
zeb_unity_group(writers tsl/tsl_engine_test tsl/tsl_render_test tsl/tsl_road_test
                tsl/tsl_serial_test tsl/tsl_tcpc_test tsl/tsl_tcps_test)
zeb_unity_group(writers displays/avenue_line_test displays/avenue_test displays/avtk_line_test
                displays/avtk_msg_test displays/serial_line_test)
zeb_unity_group(writers kaleido/kaleido_line_test kaleido/kaleido_test kaleido/kldk8g_stress_test
                kaleido/kldk8g_task_test kaleido/kldk8g_test kaleido/kldkmx_test
                kaleido/kldxml_peer_test kaleido/kldxml_test)
zeb_unity_group(writers loggers/koq_log_churn_test loggers/koq_log_test loggers/koq_log_wsc_test
                loggers/koq_logs_test)
zeb_unity_group(writers multiviewers/barco_eval_test multiviewers/barco_setup_test
                multiviewers/barco_task_test multiviewers/qrmv_chassis_test
                multiviewers/qrmv_serial_test multiviewers/tmv_ctrl_test)
zeb_unity_group(writers multiviewers/barco_msg_test multiviewers/qrmv_msg_test
                multiviewers/tmv_xml_test multiviewers/zandar_line_test multiviewers/zandar_test)
zeb_unity_group(writers names/acos_test names/adam_stress_test names/adam_test names/gswr_test)
zeb_unity_group(writers units/koq9050_line_test units/koq9050msg_test units/koq_churn_test
                units/koq_line_test units/koqesc_test units/koqnet_test units/koqtext_test)
zeb_unity_group(readers bts/bcs_stress_test bts/bcs_test bts/mpk3040_test bts/mpk_stress_test
                bts/mpkdd35_test bts/swracos_test)
zeb_unity_group(readers calrec/calrece_test calrec/calrecs_test switchers/bpixswr_test
                switchers/foraswrs_test switchers/snellwilcox_test scoreboards/dakinp_test
                scoreboards/oesinp_test)
zeb_unity_group(readers evertz/evtzsym_test evertz/quartz_stress_test evertz/quartz_test
                evertz/quartze_stress_test evertz/quartze_test probel/probel_gsp_stress_test
                probel/probel_test probel/swp08e_test)
zeb_unity_group(readers evs/evsswrc_test evs/score_stress_test evs/score_test harris/harrise_test
                harris/hlrce_test harris/leitcha_test feed_stress_test switcher_stress_test)
zeb_unity_group(readers gv/encore_stress_test gv/encore_test gv/gvg4000a_test gv/horizona_test
                gv/kahuna_stress_test gv/kahuna_test gv/kayenne_test gv/kalypso_stress_test)
zeb_unity_group(readers gv/kalypso_test gv/kframe_link_test gv/kframe_stress_test gv/kframe_test
                gv/m2100_link_test gv/m2100_test gv/sms7ndx_stress_test gv/sms7ndx_test)
zeb_unity_group(readers nvision/nv9000_stress_test nvision/nv9000_test nvision/nv9000l_test
                nvision/nvision_stress_test nvision/nvision_test nvision/nvudp_test)
zeb_unity_group(readers pesa/pesa_stress_test pesa/pesa_test pesa/pesae_stress_test
                pesa/pesae_test pesa/sierra_test utah/utah_stress_test utah/utaha_test
                utah/utahe_test)
zeb_unity_group(readers routers/bmvhe_stress_test routers/bmvhe_test routers/datatek_stress_test
                routers/datatek_test routers/eos2000_stress_test routers/eos2000_test)
zeb_unity_group(readers routers/ncp6464_stress_test routers/ncp6464_test
                routers/nexus_stress_test routers/nexus_test routers/vikinx_stress_test
                routers/vikinx_test)
zeb_unity_group(readers tsl/tsl5swr_stress_test tsl/tsl5swr_test tsl/tsl5swrt_test
                tsl/tsl5swru_test)
zeb_unity_group(readers tsl/tslswr31_test tsl/tslswr_serial_test tsl/tslswr_stress_test
                tsl/tslswr_test tsl/tslswrc_test tsl/tslswrs_test)
zeb_unity_group(readers zeb/qralma_stress_test zeb/qralma_test zeb/qrkb50_test)
zeb_unity_group(readers zeb/qrk7ra_test zeb/qrm60_stress_test)
zeb_unity_group(readers zeb/qrm60_test zeb/qrswr_stress_test zeb/qrswr_test)
