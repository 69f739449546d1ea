// The program's own command table, registered before every group, and the
// memory window its peek and poke commands use.
#include "rigsh/eep-prog.h"
#include "rigsh/i2c.h"
#include "rigsh/i2cpoll.h"
#include "rigsh/net-test.h"
#include "rigsh/qcx-tests.h"
#include "rigsh/rigsh.h"
#include "rigsh/sbt.h"
#include "rigsh/sfp-prog.h"
#include "rigsh/system.h"
#include "rigsh/xilinx-load.h"
#include "rigsh/zbt.h"

// Holds the program's own table of command names and handlers and installs it, followed by the
// commands of each group, in one call. main sets the pointer and length here only after mapping
// has succeeded and clears both after unmapping, so a null pointer means that peek and poke have
// no memory to work on. main registers before it probes the bus drivers and before it parses a
// command.
uint8_t *peek_window;
// Bytes mapped at peek_window. main hands this same number to munmap, so it must not change while
// the mapping exists.
uint32_t peek_window_len;

// Two names may share one handler: passive-dump-eep and sbt-dump-eep both run dump_passive_eep.
const rigsh_cmd rigsh_main_cmds[] = {
    {"peek", sys_peek},
    {"poke", sys_poke},
    {"immrr", sys_immrr},
    {"immrw", sys_immrw},
    {"i2cpoll", i2cpoll_cmd},
    {"i2cpoll-delay", i2cpoll_delay_cmd},
    {"i2cpoll-count", i2cpoll_count_cmd},
    {"mcs2bin", sys_mcs2bin},
    {"mcs2hex", sys_mcs2hex},
    {"bit2mcs", sys_bit2mcs},
    {"bit2hex", sys_bit2hex},
    {"set-target", i2c_set_target_cmd},
    {"set-flag", i2c_set_flag_cmd},
    {"unset-flag", i2c_unset_flag_cmd},
    {"list-flags", i2c_list_flags},
    {"debug-print", i2c_debug_print_cmd},
    {"i2ctbl", i2c_tbl_cmd},
    {"xfp-test", i2c_xfp_test},
    {"fpga", program_fpga},
    {"zbt-hub", zbt_hub_cmd},
    {"zbt-init", zbt_init_cmd},
    {"zbt-module", zbt_module_cmd},
    {"zbt-sfp", zbt_sfp_cmd},
    {"zbt-prog-eep", zbt_prog_eep_cmd},
    {"sfp-prog-1394", program_sfps},
    {"sfp-dump", dump_sfp},
    {"simple-sfp-dump", simple_dump_sfp},
    {"passive-parse-pmd", parse_passive_pmd},
    {"passive-prog-eep", program_passive_eep},
    {"passive-dump-eep", dump_passive_eep},
    {"sbt-prog-eep", sbt_prog_eep},
    {"sbt-dump-eep", dump_passive_eep},
    {"pec", sys_pec},
    {"qcx", test_qcx},
    {"net-test", net_test_cmd},
    {"trigger", sys_trigger},
};
// Derived from the array, so a new row is counted without a further edit.
const int rigsh_main_cmds_count = static_cast<int>(sizeof rigsh_main_cmds / sizeof rigsh_main_cmds[0]);

void rigsh_register_all(void)
{
    rigsh_register(rigsh_main_cmds, rigsh_main_cmds_count);
    rigsh_add_fpga_cmds();
    rigsh_add_stats_cmds();
    rigsh_add_ibridge_cmds();
    rigsh_add_altera_cmds();
    rigsh_add_s3an_cmds();
    rigsh_add_zyk_cmds();
    rigsh_add_gqz_cmds();
    rigsh_add_t1e1qz_cmds();
    rigsh_add_sw_cmds();
    rigsh_add_xfl_cmds();
    rigsh_add_qcx_xfl_cmds();
    rigsh_add_ngb_cmds();
    rigsh_add_smarti2c_cmds();
    rigsh_add_vbq_cmds();
    rigsh_add_qcx_10g_mr();
    rigsh_add_osa_cmds();
    rigsh_add_i2c_cmds();
    rigsh_add_sbt_cmds();
    rigsh_add_hjx_cmds();
    rigsh_add_lpv_cmds();
    rigsh_add_lpw_cmds();
    rigsh_add_voa_cmds();
    rigsh_add_fjw_cmds();
}
