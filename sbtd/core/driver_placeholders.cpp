// Stand-ins for the driver records whose families are not built yet.  A
// chassis takes the default sbt tables (zbt for the carrier-card chassis), a
// module the tables of dummy_slot_driver without a bit table, a pluggable
// port the default port tables.  A family's own file replaces its line.
#include "sbtd/core/driver_records.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"

namespace {

constexpr chassis_driver placeholder_sbt_chassis = {
    .pin_count = 0,
    .pout_count = 0,
    .no_sfp = 0,
    .elem_ops = &default_sbt_chassis_elem_ops,
    .chassis_ops = &default_sbt_chassis_ops,
    .bits = nullptr,
};

constexpr chassis_driver placeholder_zbt_chassis = {
    .pin_count = 0,
    .pout_count = 0,
    .no_sfp = 0,
    .elem_ops = &default_zbt_chassis_elem_ops,
    .chassis_ops = &default_zbt_chassis_ops,
    .bits = nullptr,
};

constexpr slot_driver placeholder_slot = {
    .reset = SLOT_RESET_NOT_SUPPORTED,
    .operation_type = 1,
    .portmap_variant = 0,
    .led_count = 0,
    .port_data_rows = 0,
    .model_suffix = 0,
    .pout_count = 6,
    .pin_count = 5,
    .slot_ops = &default_slot_ops,
    .elem_ops = &default_slot_elem_ops,
    .bits = nullptr,
    .overrides = nullptr,
    .descriptions = nullptr,
    .firmware = nullptr,
    .dip_rows = nullptr,
    .dip_count = 0,
};

constexpr port_driver placeholder_port = {
    .elem_ops = &default_port_elem_ops,
    .port_ops = &default_port_ops,
};

}  // namespace

const chassis_driver hd_lqd_144_8x_vts_chas_modular_driver = placeholder_zbt_chassis;
const chassis_driver hd_lqd_144_hs_vts_chas_modular_driver = placeholder_zbt_chassis;
const chassis_driver hd_lqd_144_vts_chassis_modular_driver = placeholder_zbt_chassis;
const chassis_driver hd_lqd_288_vts_3040_chassis_driver = placeholder_zbt_chassis;
const chassis_driver hd_lqd_288_vts_3140hr_chassis_driver = placeholder_zbt_chassis;
const chassis_driver hd_lqd_288_vts_chassis_driver = placeholder_zbt_chassis;
const chassis_driver hd_lqd_288chassis_modular_driver = placeholder_zbt_chassis;
const chassis_driver hd_lqd_36_vts_chas_modular_driver = placeholder_zbt_chassis;
const chassis_driver hd_lqd_chassis_driver = placeholder_zbt_chassis;
const chassis_driver hd_lqd_chassis_modular_driver = placeholder_zbt_chassis;
const chassis_driver lqd_chassis_driver = placeholder_zbt_chassis;
const chassis_driver vx520_zq16_15_driver = placeholder_sbt_chassis;
const chassis_driver vx520_zq16_driver = placeholder_sbt_chassis;
const chassis_driver vx520_zq1_driver = placeholder_sbt_chassis;
const chassis_driver vx520_zq2_15_driver = placeholder_sbt_chassis;
const chassis_driver vx520_zq2_driver = placeholder_sbt_chassis;
const chassis_driver vx520_zq3_driver = placeholder_sbt_chassis;
const chassis_driver vx520_zq3_v_driver = placeholder_sbt_chassis;
const chassis_driver vx520_zq4_v1_driver = placeholder_sbt_chassis;
const chassis_driver vx520_zq4_v2_driver = placeholder_sbt_chassis;

const slot_driver vx520_nm_driver = placeholder_slot;
const slot_driver vx520_gr_v7_driver = placeholder_slot;
const slot_driver vx520_f_driver = placeholder_slot;
const slot_driver vx520_t1_driver = placeholder_slot;
const slot_driver vx520_ds3_driver = placeholder_slot;
const slot_driver vx520_e1_driver = placeholder_slot;
const slot_driver vx520_e_driver = placeholder_slot;
const slot_driver vx520_y5r_driver = placeholder_slot;
const slot_driver vx520_ukvr_driver = placeholder_slot;
const slot_driver vx520_dqt_driver = placeholder_slot;
const slot_driver vx520_frm_driver = placeholder_slot;
const slot_driver vx520_t1x4_driver = placeholder_slot;
const slot_driver vx520_e1x4_driver = placeholder_slot;
const slot_driver vx520_f2rm_driver = placeholder_slot;
const slot_driver vx520_erm_driver = placeholder_slot;
const slot_driver vx520_efrm_driver = placeholder_slot;
const slot_driver vx520_2sfp_driver = placeholder_slot;
const slot_driver layer1_slot_driver = placeholder_slot;
const slot_driver layer1_plus_cdr_slot_driver = placeholder_slot;
const slot_driver vx520_qj_driver = placeholder_slot;
const slot_driver vx520_compat_passive_driver = placeholder_slot;
const slot_driver vx520_vmoxx_driver = placeholder_slot;
const slot_driver vx520_zelolc4xn_driver = placeholder_slot;
const slot_driver vx520_vmom4xmu_driver = placeholder_slot;
const slot_driver vx520_zeloscm4x_driver = placeholder_slot;
const slot_driver vx520_dwdm_driver = placeholder_slot;
const slot_driver vx520_dwdm2_driver = placeholder_slot;
const slot_driver vx520_dwdm2v_driver = placeholder_slot;
const slot_driver vx520_eft1e1rm_e1_bnc_driver = placeholder_slot;
const slot_driver vx520_eft1e1rm_rj48_driver = placeholder_slot;
const slot_driver vx520_grmyv375_driver = placeholder_slot;
const slot_driver vx520_efrmyv376_driver = placeholder_slot;
const slot_driver vx520_eft1e1mux4_driver = placeholder_slot;
const slot_driver vx520_eft1e1mux4v_rj48_driver = placeholder_slot;
const slot_driver vx520_eft1e1mux4v_e1_bnc_driver = placeholder_slot;
const slot_driver vx520_t1e1mux4_rj48_driver = placeholder_slot;
const slot_driver vx520_t1e1mux4_e1_bnc_driver = placeholder_slot;
const slot_driver hd_lqd_slot_driver = placeholder_slot;
const slot_driver hd_lqd_sfp_cdr_slot_driver = placeholder_slot;
const slot_driver hd_lqd_100fx_slot_driver = placeholder_slot;
const slot_driver hd_lqd_sfp_mr_cdr_slot_driver = placeholder_slot;
const slot_driver hd_lqd_sfp_slot_driver = placeholder_slot;
const slot_driver hd_lqd_clc_stretc_slot_driver = placeholder_slot;
const slot_driver hd_lqd_8g_fc_sfp_slot_driver = placeholder_slot;
const slot_driver hd_lqd_rj45_slot_driver = placeholder_slot;
const slot_driver hd_lqd_rj45c_slot_driver = placeholder_slot;
const slot_driver hd_lqd_9xfp_slot_driver = placeholder_slot;
const slot_driver hd_lqd_8xfp_mr_slot_driver = placeholder_slot;
const slot_driver hd_lqd_10g_mr_sfp_slot_driver = placeholder_slot;
const slot_driver hd_lqd_sas_slot_driver = placeholder_slot;
const slot_driver hd_lqd_9qsfp_slot_driver = placeholder_slot;
const slot_driver hd_lqd_36ic_slot_driver = placeholder_slot;
const slot_driver vx520_osc_driver = placeholder_slot;
const slot_driver vx520_2xfp_driver = placeholder_slot;
const slot_driver vx520_2xfp_et_driver = placeholder_slot;
const slot_driver vx520_fjw3g_3r_driver = placeholder_slot;
const slot_driver vx520_hlrq2r_driver = placeholder_slot;
const slot_driver vx520_pwlq2r_driver = placeholder_slot;
const slot_driver vx520_wbj_driver = placeholder_slot;
const slot_driver vx520_sw22_driver = placeholder_slot;
const slot_driver vx520_4sw_r_driver = placeholder_slot;
const slot_driver vx520_loader_driver = placeholder_slot;
const slot_driver vx520_vmoxxyy_driver = placeholder_slot;
const slot_driver vx520_t3e3qz_driver = placeholder_slot;
const slot_driver vx520_4xkh_driver = placeholder_slot;
const slot_driver vx520_8kh_driver = placeholder_slot;
const slot_driver vx520_dvmoxx_driver = placeholder_slot;
const slot_driver vx520_dvmoxxyy_driver = placeholder_slot;
const slot_driver vx520_dvmo4xx_driver = placeholder_slot;
const slot_driver vx520_dvmo8xx_driver = placeholder_slot;
const slot_driver vx520_ruvekxx_driver = placeholder_slot;
const slot_driver vx520_ruvekxxyy_driver = placeholder_slot;
const slot_driver vx520_ruvemxx_driver = placeholder_slot;
const slot_driver vx520_ruvemxxyy_driver = placeholder_slot;
const slot_driver vx520_tuvekxx_driver = placeholder_slot;
const slot_driver vx520_rovemxx_driver = placeholder_slot;
const slot_driver vx520_rovemxxyy_driver = placeholder_slot;
const slot_driver vx520_tovemxx_driver = placeholder_slot;
const slot_driver vx520_tovemxxyy_driver = placeholder_slot;
const slot_driver vx520_edfav_driver = placeholder_slot;
const slot_driver vx520_edfa_driver = placeholder_slot;
const slot_driver vx520_passive_driver = placeholder_slot;
const slot_driver vx520_passivev_driver = placeholder_slot;
const slot_driver vx520_sbt_driver = placeholder_slot;
const slot_driver vx520_asbt_driver = placeholder_slot;
const slot_driver hd_lqd_t1e1_slot_driver = placeholder_slot;
const slot_driver hd_lqd_ds3_slot_driver = placeholder_slot;
const slot_driver vx520_de400_driver = placeholder_slot;
const slot_driver vx520_nskyvkq_driver = placeholder_slot;
const slot_driver vx520_rm_ensk_driver = placeholder_slot;
const slot_driver hd_lqd_36t1e1_slot_driver = placeholder_slot;
const slot_driver vx520_t1e1qz_driver = placeholder_slot;
const slot_driver vx520_hbnqz_driver = placeholder_slot;
const slot_driver vx520_10gqz_driver = placeholder_slot;
const slot_driver vx520_os2_driver = placeholder_slot;
const slot_driver vx520_osa_driver = placeholder_slot;
const slot_driver vx520_micro_edfa_driver = placeholder_slot;
const slot_driver vx520_sc3m_driver = placeholder_slot;
const slot_driver vx520_sc8m_driver = placeholder_slot;
const slot_driver vx520_sc3s_driver = placeholder_slot;
const slot_driver vx520_sc5s_driver = placeholder_slot;
const slot_driver vx520_vkr_driver = placeholder_slot;
const slot_driver vx520_vkrv_driver = placeholder_slot;
const slot_driver vx520_osw8_driver = placeholder_slot;
const slot_driver vx520_nkr_driver = placeholder_slot;
const slot_driver vx520_nkrv1_driver = placeholder_slot;
const slot_driver vx520_nkrv2_driver = placeholder_slot;
const slot_driver vx520_kzt_edfa_driver = placeholder_slot;
const slot_driver vx520_kzt46_driver = placeholder_slot;
const slot_driver vx520_osw128_driver = placeholder_slot;
const slot_driver vx520_osw128v_driver = placeholder_slot;
const slot_driver vx520_osw128v2_driver = placeholder_slot;
const slot_driver vx520_ukvr_lc_driver = placeholder_slot;
const slot_driver vx520_eavg_driver = placeholder_slot;
const slot_driver vx520_eavgv_driver = placeholder_slot;
const slot_driver vx520_fjw10g_driver = placeholder_slot;
const slot_driver vx520_zht1e1_driver = placeholder_slot;
const slot_driver vx520_sw8fx_driver = placeholder_slot;
const slot_driver vx520_sw8fxv_driver = placeholder_slot;
const slot_driver vx520_hlrq4r_driver = placeholder_slot;
const slot_driver vx520_hlrq4rv_driver = placeholder_slot;
const slot_driver vx520_qsfp_driver = placeholder_slot;
const slot_driver vx520_voa4_driver = placeholder_slot;
const slot_driver vx520_voa4v_driver = placeholder_slot;
const slot_driver vx520_rgn4_driver = placeholder_slot;
const slot_driver vx520_rgn4v1_driver = placeholder_slot;
const slot_driver vx520_rgn4v2_driver = placeholder_slot;
const slot_driver vx520_rgn4v3_driver = placeholder_slot;
const slot_driver vx520_rgn4v4_driver = placeholder_slot;
const slot_driver vx520_rgn4v5_driver = placeholder_slot;
const slot_driver vx520_rgn4v6_driver = placeholder_slot;
const slot_driver vx520_rgn4v7_driver = placeholder_slot;
const slot_driver vx520_rgn4v8_driver = placeholder_slot;
const slot_driver vx520_rgn4v9_driver = placeholder_slot;
const slot_driver vx520_rgn5v_driver = placeholder_slot;
const slot_driver vx520_ramanv_driver = placeholder_slot;
const slot_driver vx520_raman_driver = placeholder_slot;
const slot_driver vx520_ramanv1_driver = placeholder_slot;

const port_driver sg_port_driver = placeholder_port;
const port_driver xfp_port_driver = placeholder_port;
