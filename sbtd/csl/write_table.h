// The table writers: a constant registry of the MIB tables the daemon
// publishes as table cache files, each with a row count and a row writer.
// Rows 0-4 are static and written once at start-up; rows 5-47 are written
// after every poll pass against the live tree, and one of them again when
// a set handler asks for it.
#pragma once

#include <cstddef>
#include <cstdint>

struct element;
struct element_tree;
struct table_cache;
struct location;

struct table_writer {
    uint32_t table;
    int32_t (*count)(element_tree *tree);
    // Fills the handle's rows (and their locations, in location order); a
    // writer that fills fewer rows lowers the handle's count.  0.
    int32_t (*write)(table_cache *tc, element_tree *tree);
};

constexpr int TABLE_WRITER_COUNT = 48;
constexpr int TABLE_WRITER_FIRST_DYNAMIC = 5;
extern const table_writer table_writers[TABLE_WRITER_COUNT];

// Writes the static tables once, with no tree: called at start-up after
// the configuration store and the firmware list exist.
void init_write_table(void);
// Writes rows 5-47; the poll pass holds ro_tree_lock for reading.
void write_tables(element_tree *tree);
// Writes the one dynamic table of that number; a static table or a number
// of no registry row writes nothing (-1).  Callers hold ro_tree_lock.
int write_a_table(element_tree *tree, uint32_t table);
// count, get_table_write (on failure the previous file stays), write,
// put_table_write.
int write_one_table(element_tree *tree, const table_writer *row);

// ---- system tables ----------------------------------------------------------------------

int32_t write_time_zone(table_cache *tc, element_tree *tree);
int32_t write_sys_proto(table_cache *tc, element_tree *tree);
int32_t write_firmware(table_cache *tc, element_tree *tree);
int32_t write_tftp_sess(table_cache *tc, element_tree *tree);
int32_t write_remote_aaa_server(table_cache *tc, element_tree *tree);
int32_t write_syslog_server(table_cache *tc, element_tree *tree);
int32_t count_ntp_server(element_tree *tree);
int32_t write_ntp_server(table_cache *tc, element_tree *tree);
int32_t count_user_session(element_tree *tree);
int32_t write_user_session(table_cache *tc, element_tree *tree);
int32_t count_sys_locations(element_tree *tree);
int32_t write_sys_locations(table_cache *tc, element_tree *tree);

// ---- element tables -------------------------------------------------------------------------

// Visits every chassis in list order, each followed by its slots, each
// slot followed by its ports.
void walk_chassis_tree(element_tree *tree, void (*cb)(element *e, void *arg), void *arg);

int32_t count_chassis(element_tree *tree);
int32_t write_chassis(table_cache *tc, element_tree *tree);
int32_t count_slot(element_tree *tree);
int32_t write_slot(table_cache *tc, element_tree *tree);
int32_t count_port(element_tree *tree);
int32_t write_port(table_cache *tc, element_tree *tree);
int32_t count_led(element_tree *tree);
int32_t write_led(table_cache *tc, element_tree *tree);
int32_t count_slot_face(element_tree *tree);
int32_t write_slot_face(table_cache *tc, element_tree *tree);
int32_t count_port_stats(element_tree *tree);
int32_t write_port_stats(table_cache *tc, element_tree *tree);
int32_t count_efm_oam(element_tree *tree);
int32_t write_efm_oam(table_cache *tc, element_tree *tree);
int32_t count_sff_msa(element_tree *tree);
int32_t write_sff_msa(table_cache *tc, element_tree *tree);
int32_t count_sff_wdm(element_tree *tree);
int32_t write_sff_wdm(table_cache *tc, element_tree *tree);
int32_t count_sff_diags(element_tree *tree);
int32_t write_sff_diags(table_cache *tc, element_tree *tree);
int32_t count_osa_port(element_tree *tree);
int32_t write_osa_port(table_cache *tc, element_tree *tree);
int32_t count_osa_spectrum(element_tree *tree);
int32_t write_osa_spectrum(table_cache *tc, element_tree *tree);
int32_t count_trap_if(element_tree *tree);
int32_t write_trap_if(table_cache *tc, element_tree *tree);
int32_t count_jumper(element_tree *tree);
int32_t write_jumper(table_cache *tc, element_tree *tree);
int32_t write_nv_area(table_cache *tc, element_tree *tree);
int32_t write_loader(table_cache *tc, element_tree *tree);

// ---- service-feature tables ----------------------------------------------------------------

int32_t count_vlan_control(element_tree *tree);
int32_t write_vlan_control(table_cache *tc, element_tree *tree);
int32_t count_vlan_fwd(element_tree *tree);
int32_t write_vlan_fwd(table_cache *tc, element_tree *tree);
int32_t count_sff_msx(element_tree *tree);
int32_t write_sff_msx(table_cache *tc, element_tree *tree);
int32_t count_traffic_gen(element_tree *tree);
int32_t write_traffic_gen(table_cache *tc, element_tree *tree);
int32_t count_link_toggle_group(element_tree *tree);
int32_t write_link_toggle_group(table_cache *tc, element_tree *tree);
int32_t count_perf_mon(element_tree *tree);
int32_t write_perf_mon(table_cache *tc, element_tree *tree);
int32_t count_loss_gain(element_tree *tree);
int32_t write_loss_gain(table_cache *tc, element_tree *tree);
// The walker of both PRBS tables (57, 58); without a handle it only counts.
int32_t prbs_traverse_ports(table_cache *tc, element_tree *tree, uint32_t table);
int32_t count_prbs_gen(element_tree *tree);
int32_t write_prbs_gen(table_cache *tc, element_tree *tree);
int32_t count_prbs_check(element_tree *tree);
int32_t write_prbs_check(table_cache *tc, element_tree *tree);
int32_t count_prbs_pattern(element_tree *tree);
int32_t write_prbs_pattern(table_cache *tc, element_tree *tree);
int32_t count_SigCondPort(element_tree *tree);
int32_t write_SigCondPort(table_cache *tc, element_tree *tree);
int32_t count_SigCondRaman(element_tree *tree);
int32_t write_SigCondRaman(table_cache *tc, element_tree *tree);
int32_t count_voa_port(element_tree *tree);
int32_t write_voa_port(table_cache *tc, element_tree *tree);

// Sorts the first n rows of a handle with their locations by loccmp.
void sort_rows_by_location(table_cache *tc, int n);
