// The OES scoreboard's field tables: for every sport layout the fields of its data message with
// their widths, input names and decoding attributes, the player-statistics and team-name
// messages, and which table a message uses under a port's layout.
#include "readers/scoreboards/oesinp.h"

#include "exec/report.h"
#include "log/logger.h"

namespace {

constexpr OESINP_FIELD basketball[] = {
    {2, "B_2", "B_GTM", FT_MINUTES | FT_STOPPAGE},
    {2, "B_3", "B_GTS", FT_SECONDS},
    {1, "B_4", "B_P", 0},
    {2, "B_5", "B_HS", FT_SCORE},
    {2, "B_6", "B_GS", FT_SCORE},
    {1, "B_7", "B_HFTOL", FT_TOL},
    {1, "B_8", "B_GFTOL", FT_TOL},
    {1, "B_9", "B_HTF", 0},
    {1, "B_10", "B_GTF", 0},
    {1, "B_11", "B_S", 0},
    {1, "B_12", "B_HV", FT_VALUES_BSK},
    {1, "B_13", "B_GV", FT_VALUES_BSK},
    {2, "B_14", "B_SCMS", FT_SHOTCLOCK},
    {2, "B_15", "B_SCLS", FT_SHOTCLOCK},
    {1, "B_16", "B_O", FT_OUTPUTS},
};
constexpr OESINP_FIELD hockey[] = {
    {2, "H_2", "H_M", FT_MINUTES | FT_STOPPAGE},
    {2, "H_3", "H_S", FT_SECONDS},
    {1, "H_4", "H_P", 0},
    {2, "H_5", "H_HS", FT_SCORE},
    {2, "H_6", "H_GS", FT_SCORE},
    {2, "H_7", "H_HSP", FT_SHOTS_H},
    {2, "H_8", "H_GSP", FT_SHOTS_G},
    {1, "H_9", "H_SS", 0},
    {1, "H_10", "H_HV", FT_VALUES_HOC},
    {1, "H_11", "H_GV", FT_VALUES_HOC},
    {2, "H_12", "H_HST", 0},
    {2, "H_13", "H_GST", 0},
    {2, "H_14", "H_HP1_N", 0},
    {1, "H_15", "H_HP1_M", FT_PMINUTES},
    {2, "H_16", "H_HP1_S", FT_PSECONDS},
    {2, "H_17", "H_HP2_N", 0},
    {1, "H_18", "H_HP2_M", FT_PMINUTES},
    {2, "H_19", "H_HP2_S", FT_PSECONDS},
    {2, "H_20", "H_GP1_N", 0},
    {1, "H_21", "H_GP1_M", FT_PMINUTES},
    {2, "H_22", "H_GP1_S", FT_PSECONDS},
    {2, "H_23", "H_GP2_N", 0},
    {1, "H_24", "H_GP2_M", FT_PMINUTES},
    {2, "H_25", "H_GP2_S", FT_PSECONDS},
    {1, "H_26", "H_O", FT_OUTPUTS},
};
constexpr OESINP_FIELD lacrosse[] = {
    {2, "L_2", "L_M", FT_MINUTES | FT_STOPPAGE},
    {2, "L_3", "L_S", FT_SECONDS},
    {1, "L_3", "L_P", 0},
    {2, "L_5", "L_HS", FT_SCORE},
    {2, "L_6", "L_GS", FT_SCORE},
    {2, "L_7", "L_HSP", FT_SHOTS_H},
    {2, "L_8", "L_GSP", FT_SHOTS_G},
    {1, "L_9", "L_SS", 0},
    {1, "L_10", "L_HV", FT_VALUES_LOC},
    {1, "L_11", "L_GV", FT_VALUES_LOC},
    {2, "L_12", "L_HST", 0},
    {2, "L_13", "L_GST", 0},
    {2, "L_14", "L_HP1_N", 0},
    {1, "L_15", "L_HP1_M", FT_PMINUTES},
    {2, "L_16", "L_HP1_S", FT_PSECONDS},
    {2, "L_17", "L_HP2_N", 0},
    {1, "L_18", "L_HP2_M", FT_PMINUTES},
    {2, "L_19", "L_HP2_S", FT_PSECONDS},
    {2, "L_20", "L_GP1_N", 0},
    {1, "L_21", "L_GP1_M", FT_PMINUTES},
    {2, "L_22", "L_GP1_S", FT_PSECONDS},
    {2, "L_23", "L_GP2_N", 0},
    {1, "L_24", "L_GP2_M", FT_PMINUTES},
    {2, "L_25", "L_GP2_S", FT_PSECONDS},
    {1, "L_26", "L_SCMS", 0},
    {1, "L_27", "L_SCLS", 0},
    {1, "L_29", "L_O", FT_OUTPUTS},
};
constexpr OESINP_FIELD football[] = {
    {2, "F_2", "F_M", FT_MINUTES | FT_STOPPAGE},
    {2, "F_3", "F_S", FT_SECONDS},
    {1, "F_4", "F_Q", 0},
    {2, "F_5", "F_HS", FT_SCORE},
    {2, "F_6", "F_GS", FT_SCORE},
    {1, "F_7", "F_HTOL", 0},
    {1, "F_8", "F_GTOL", 0},
    {1, "F_9", "F_HP", FT_POSSESSION_H},
    {1, "F_10", "F_GP", FT_POSSESSION_G},
    {1, "F_11", "F_D", 0},
    {2, "F_12", "F_TG", 0},
    {2, "F_13", "F_BO", 0},
    {2, "F_14", "F_PT", 0},
    {1, "F_15", "F_O", 0},
};
constexpr OESINP_FIELD volleyball[] = {
    {2, "V_2", "V_GTM", FT_MINUTES | FT_STOPPAGE},
    {2, "V_3", "V_GTS", FT_SECONDS},
    {1, "V_4", "V_P", 0},
    {2, "V_5", "V_HS", FT_SCORE},
    {2, "V_6", "V_GS", FT_SCORE},
    {1, "V_7", "V_HTOL", 0},
    {1, "V_8", "V_GTOL", 0},
    {1, "V_9", "V_BF", 0},
    {1, "V_10", "V_BF", 0},
    {1, "V_11", "V_S", 0},
    {1, "V_12", "V_HV", FT_VALUES_VOL},
    {1, "V_13", "V_GV", FT_VALUES_VOL},
    {1, "V_14", "V_HGW", 0},
    {2, "V_15", "V_GGW", 0},
    {2, "V_16", "V_HG1S", FT_SCORE},
    {2, "V_17", "V_HG2S", FT_SCORE},
    {2, "V_18", "V_HG3S", FT_SCORE},
    {2, "V_19", "V_HG4S", FT_SCORE},
    {2, "V_20", "V_HG5S", FT_SCORE},
    {2, "V_21", "V_GG1S", FT_SCORE},
    {2, "V_22", "V_GG2S", FT_SCORE},
    {2, "V_23", "V_GG3S", FT_SCORE},
    {2, "V_24", "V_GG4S", FT_SCORE},
    {1, "V_25", "V_GG5S", FT_SCORE},
    {1, "V_26", "V_BF", 0},
    {1, "V_27", "V_BF", 0},
    {1, "V_28", "V_O", FT_OUTPUTS},
};
constexpr OESINP_FIELD soccer[] = {
    {2, "S_2", "S_M", FT_MINUTES | FT_STOPPAGE},
    {2, "S_3", "S_S", FT_SECONDS},
    {1, "S_4", "S_H", 0},
    {2, "S_5", "S_HS", FT_SCORE},
    {2, "S_6", "S_GS", FT_SCORE},
    {2, "S_7", "S_HSh", 0},
    {2, "S_8", "S_HSa", 0},
    {2, "S_9", "S_HCK", 0},
    {2, "S_10", "S_HP", 0},
    {2, "S_11", "S_GSh", 0},
    {2, "S_12", "S_GSa", 0},
    {2, "S_13", "S_GCK", 0},
    {2, "S_14", "S_GP", 0},
    {1, "S_15", "S_BF", 0},
    {1, "S_16", "S_BF", 0},
    {1, "S_17", "S_O", 0},
};
constexpr OESINP_FIELD wrestling[] = {
    {2, "W_2", "W_M", FT_MINUTES | FT_STOPPAGE},
    {2, "W_3", "W_Se", FT_SECONDS},
    {1, "W_4", "W_P", 0},
    {2, "W_5", "W_HS", FT_SCORE},
    {2, "W_6", "W_GS", FT_SCORE},
    {1, "W_7", "W_S1", 0},
    {1, "W_8", "W_S2", 0},
    {1, "W_9", "W_S3", 0},
    {1, "W_10", "W_S4", 0},
    {1, "W_11", "W_s", 0},
    {1, "W_12", "W_HV", FT_VALUES_WRE},
    {1, "W_13", "W_GV", FT_VALUES_WRE},
    {2, "W_14", "W_HTP", 0},
    {2, "W_15", "W_GTP", 0},
    {3, "W_16", "W_MT", 0},
    {1, "W_17", "W_HAT_M", FT_PMINUTES},
    {2, "W_18", "W_HAT_S", FT_PSECONDS},
    {1, "W_19", "W_GAT_M", FT_PMINUTES},
    {2, "W_20", "W_GAT_S", FT_PSECONDS},
    {1, "W_21", "W_DAT_M", FT_PMINUTES},
    {2, "W_22", "W_DAT_S", FT_PSECONDS},
    {1, "W_23", "W_HIT_M", FT_PMINUTES},
    {2, "W_24", "W_HIT_S", FT_PSECONDS},
    {1, "W_25", "W_GIT_M", FT_PMINUTES},
    {2, "W_26", "W_GIT_S", FT_PSECONDS},
    {1, "W_27", "W_S5", 0},
    {1, "W_28", "W_S6", 0},
    {1, "W_29", "W_S7", 0},
    {1, "W_30", "W_S8", 0},
    {1, "W_31", "W_S9", 0},
    {1, "W_32", "W_S0", 0},
    {1, "W_33", "W_O", FT_OUTPUTS},
};
constexpr OESINP_FIELD track[] = {
    {2, "T_2", "T_GTM", FT_MINUTES | FT_STOPPAGE},
    {2, "T_3", "T_GTS", FT_SECONDS},
    {2, "T_4", "T_GTHS", FT_SECONDS},
    {2, "T_5", "T_HS", FT_SCORE},
    {2, "T_6", "T_GS", FT_SCORE},
    {1, "T_7", "T_B1", 0},
    {1, "T_8", "T_B2", 0},
    {1, "T_9", "T_B3", 0},
    {1, "T_10", "T_B4", 0},
    {1, "T_11", "T_P", 0},
    {2, "T_12", "T_E", 0},
    {2, "T_13", "T_H", 0},
    {1, "T_14", "T_L", 0},
    {1, "T_15", "T_O", 0},
};
constexpr OESINP_FIELD rugby[] = {
    {2, "R_2", "R_M", FT_MINUTES | FT_STOPPAGE},
    {2, "R_3", "R_S", FT_SECONDS},
    {1, "R_4", "R_H", 0},
    {2, "R_5", "R_HS", FT_SCORE},
    {2, "R_6", "R_GS", FT_SCORE},
    {2, "R_7", "R_HT", 0},
    {2, "R_8", "R_HC", 0},
    {2, "R_9", "R_HP", 0},
    {2, "R_10", "R_HFG", 0},
    {2, "R_11", "R_GT", 0},
    {2, "R_12", "R_GC", 0},
    {2, "R_13", "R_GP", 0},
    {2, "R_14", "R_GFG", 0},
    {1, "R_15", "R_BF1", 0},
    {1, "R_16", "R_BF2", 0},
    {1, "R_17", "R_O", FT_OUTPUTS},
};
constexpr OESINP_FIELD tennis[] = {
    {1, "T_2", "T_B1", 0},
    {1, "T_3", "T_B2", 0},
    {1, "T_4", "T_B3", 0},
    {1, "T_5", "T_B4", 0},
    {1, "T_6", "T_B5", 0},
    {1, "T_7", "T_B6", 0},
    {1, "T_8", "T_B7", 0},
    {1, "T_9", "T_B8", 0},
    {1, "T_10", "T_B9", 0},
    {1, "T_11", "T_B10", 0},
    {1, "T_12", "T_B11", 0},
    {1, "T_13", "T_B12", 0},
    {1, "T_14", "T_B13", 0},
    {1, "T_15", "T_S", 0},
    {1, "T_16", "T_P1V", FT_VALUES_TEN},
    {1, "T_17", "T_P2V", FT_VALUES_TEN},
    {1, "T_18", "T_B14", 0},
    {1, "T_19", "T_B15", 0},
    {1, "T_20", "T_B16", 0},
    {1, "T_21", "T_B17", 0},
    {2, "T_22", "T_P1G", 0},
    {1, "T_23", "T_P1S1", 0},
    {1, "T_24", "T_B18", 0},
    {1, "T_25", "T_P1S2", 0},
    {1, "T_26", "T_B19", 0},
    {1, "T_27", "T_P1S3", 0},
    {1, "T_28", "T_P1S4", 0},
    {1, "T_29", "T_B20", 0},
    {1, "T_30", "T_P1S5", 0},
    {2, "T_31", "T_P2G", 0},
    {1, "T_32", "T_P2S1", 0},
    {1, "T_33", "T_B21", 0},
    {1, "T_34", "T_P2S2", 0},
    {1, "T_35", "T_B22", 0},
    {1, "T_36", "T_P2S3", 0},
    {1, "T_37", "T_P2S4", 0},
    {1, "T_38", "T_B23", 0},
    {1, "T_39", "T_P2S5", 0},
    {1, "T_40", "T_O", FT_OUTPUTS},
};
constexpr OESINP_FIELD test[] = {
    {2, "X_2", "X_MIN", FT_MINUTES},       {2, "X_3", "X_SEC", FT_SECONDS},
    {1, "X_4", "X_OP", FT_OUTPUTS},        {2, "X_5", "X_SCS", FT_SCORE},
    {2, "X_6", "X_SH", FT_SHOTS_H},        {2, "X_7", "X_SG", FT_SHOTS_G},
    {2, "X_8", "X_ST", FT_STOPPAGE},       {1, "X_9", "X_TOL", FT_TOL},
    {1, "X_10", "X_POH", FT_POSSESSION_H}, {1, "X_11", "X_POG", FT_POSSESSION_G},
    {1, "X_12", "X_BV", FT_VALUES_BSK},    {1, "X_13", "X_HV", FT_VALUES_HOC},
    {1, "X_14", "X_LV", FT_VALUES_LOC},    {1, "X_15", "X_TV", FT_VALUES_TEN},
    {1, "X_16", "X_VV", FT_VALUES_VOL},    {1, "X_17", "X_WV", FT_VALUES_WRE},
};
constexpr OESINP_FIELD player_stats_basketball[] = {
    {1, "PSB_2", "PSB_T", 0},  {1, "PSB_3", "PSB_FP", 0}, {2, "PSB_4", "PSB_PN", 0},
    {1, "PSB_5", "PSB_PF", 0}, {2, "PSB_6", "PSB_P", 0},
};
constexpr OESINP_FIELD player_stats_volleyball[] = {
    {1, "PSV_2", "PSV_T", 0},  {1, "PSV_3", "PSV_FP", 0}, {2, "PSV_4", "PSV_PN", 0},
    {2, "PSV_5", "PSV_S1", 0}, {2, "PSV_6", "PSV_S2", 0},
};
constexpr OESINP_FIELD team_name[] = {
    {10, "TN_N", "TN_1", 0},
};

constexpr OESINP_TABLE basketball_table = {21, basketball};
constexpr OESINP_TABLE hockey_table = {41, hockey};
constexpr OESINP_TABLE lacrosse_table = {43, lacrosse};
constexpr OESINP_TABLE football_table = {21, football};
constexpr OESINP_TABLE volleyball_table = {41, volleyball};
constexpr OESINP_TABLE soccer_table = {28, soccer};
constexpr OESINP_TABLE wrestling_table = {45, wrestling};
constexpr OESINP_TABLE track_table = {21, track};
constexpr OESINP_TABLE rugby_table = {28, rugby};
constexpr OESINP_TABLE tennis_table = {41, tennis};
constexpr OESINP_TABLE test_table = {22, test};

// The id of each layout's data message (0: the layout takes every message, or none).
constexpr BYTE data_ids[OESINP_NUM_FEED_TYPE] = {'t', 't', 'l', 'f', 'v', 's', 'w',
                                                 't', 'r', 't', 0,   0,   0};

BOOL is_layout(WORD feed_type) {
    return feed_type < OESINP_NUM_FEED_TYPE && feed_type != OESFT_PLAYERSTATS &&
           feed_type != OESFT_TEAMNAME;
}

} // namespace

const OESINP_TABLE oesinp_player_stats_basketball = {7, player_stats_basketball};
const OESINP_TABLE oesinp_player_stats_volleyball = {8, player_stats_volleyball};
const OESINP_TABLE oesinp_team_name = {10, team_name};

const OESINP_FEED oesinp_feeds[OESINP_NUM_FEED_TYPE] = {
    {"Basketball", "Bsk", &basketball_table},
    {"Hockey", "Hoc", &hockey_table},
    {"Lacrosse", "Lac", &lacrosse_table},
    {"Football", "Ftb", &football_table},
    {"Volleyball", "Vlb", &volleyball_table},
    {"Soccer", "Soc", &soccer_table},
    {"Wrestling", "Wre", &wrestling_table},
    {"Track", "Trk", &track_table},
    {"Rugby", "Rug", &rugby_table},
    {"Tennis", "Ten", &tennis_table},
    {"Player Stats", "PlS", nullptr},
    {"Teamname", "TmN", nullptr},
    {"Test", "Tst", &test_table},
};

const OESINP_TABLE *oesinp_message_table(WORD feed_type, BYTE msgid, BYTE msgid_pro, BYTE mstn) {
    if (!is_layout(feed_type)) {
        // Layouts come from the reader's own names only: another value is a broken record.
        report_error(ERR_FATAL, "OES:switch error ");
        return nullptr;
    }
    if (feed_type == OESFT_TEST)
        return &test_table;
    if (msgid == 's' && msgid_pro != 0) {
        if (feed_type == OESFT_BASKETBALL)
            return &oesinp_player_stats_basketball;
        if (feed_type == OESFT_VOLLEYBALL)
            return &oesinp_player_stats_volleyball;
    }
    if (mstn == 'n')
        return &oesinp_team_name;
    return msgid == data_ids[feed_type] ? oesinp_feeds[feed_type].table : nullptr;
}

BYTE get_field_width(WORD feed_type, BYTE msgid, BYTE msgid_pro, BYTE mstn, WORD field) {
    const OESINP_TABLE *t = oesinp_message_table(feed_type, msgid, msgid_pro, mstn);
    return t && field < t->fields.size() ? t->fields[field].width : 0;
}

const char *get_field_name(WORD feed_type, BYTE msgid, BYTE msgid_pro, BYTE mstn, WORD field,
                           WORD name_kind) {
    const OESINP_TABLE *t = oesinp_message_table(feed_type, msgid, msgid_pro, mstn);
    if (!t || field >= t->fields.size())
        return nullptr;
    if (name_kind == 0)
        return t->fields[field].number_name;
    if (name_kind == 2)
        return t->fields[field].short_name;
    return nullptr;
}

DWORD get_field_attributes(WORD feed_type, WORD field) {
    if (!is_layout(feed_type)) {
        report_error(ERR_FATAL, "OES:switch error ");
        return 0;
    }
    const OESINP_TABLE *t = oesinp_feeds[feed_type].table;
    return field < t->fields.size() ? t->fields[field].attributes : 0;
}

const char *oesinp_feed_name(WORD feed_type) {
    if (feed_type >= OESINP_NUM_FEED_TYPE) {
        dbg_printf("(f/t %d unknown) ", feed_type);
        return "?";
    }
    return oesinp_feeds[feed_type].short_name;
}
