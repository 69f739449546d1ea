// The core of the cross-connect chassis drivers: the cross-point
// information of a chassis, the M2xxxx cross-point access through the
// chassis FPGA, setting and reading back the connections of one carrier-card
// port, the card-compatibility rule of mappings, and the chassis operations
// that every cross-connect family shares.
//
// Threads: the poller thread, except set operations other than
// SET_OP_COMMIT, which change only register images of the read-only copy.
#pragma once

#include "sbtd/chassis/ch_info.h"
#include "sbtd/core/ops.h"

#include <array>
#include <cstddef>
#include <cstdint>

// ---- M2xxxx cross-point access ---------------------------------------------------------

// A chip register is an address byte (register bits 0-7) and a page byte
// (chip number * 16 + register bits 8-11).  0, or -1 when a flush failed.
int ms_M2xxxx_write_reg(element *chassis, uint8_t addr, uint8_t page, uint8_t data);
// 0 with the register in *low (and the FPGA's second byte in *high), or -1.
int ms_M2xxxx_read_reg(element *chassis, int32_t offset, uint8_t addr, uint8_t page, uint8_t *low, uint8_t *high);
// Two bytes at an I2C offset of the chassis FPGA: 0, or -1 unless exactly two came.
int hd_lqd_read_reg(element *chassis, int32_t offset, uint8_t *first, uint8_t *second);
// ch_info set_xp_map of the M2xxxx families: connects pp->in_xp to
// pp->out_xp; the hardware only at SET_OP_COMMIT.  1, or 0 when that write failed.
int hd_lqd_chassis_set_xp_map(element *slot, port_pair *pp, int set_op);
// ch_info get_xp_in_port: the input feeding an output.  0, or -1.
int ms_M2xxxx_get_xp_in_port(element *chassis, uint8_t *in, uint32_t out);
// Register 0xBA of chips 0 ... n - 1 := bytes[i].
void hd_lqd_set_eq_mode(element *chassis, int n, const uint8_t *bytes);

// ---- connections of a carrier-card port ----------------------------------------------------

// Sets every lane of one destination port: 1 applied, 0 refused or failed
// (a lane outside the wiring, or a failed commit: no lane after the one
// that failed is written), or the 288-port family's answer.
int hd_lqd_chassis_set_xp(element *slot, port_pair *pp, int set_op);
// Which source feeds destination lane pp->out_xp of the slot: 0 (pair
// unchanged when nothing does), -1 without maps or for a lane outside them.
int hd_lqd_chassis_get_hw_mapping(element *chassis, port_pair *pp, int32_t slot_number);
// 0 when the cards in the two slots may be mapped onto each other, else -1;
// the order of the cards does not matter.
int hd_lqd_allow_mapping(element *card_a, element *card_b);
// The module code of the card in a carrier-card slot (its catalogue row's).
int32_t hd_lqd_card_code(element *slot);
// Cross-point lanes of one port of a card: 2 for the 18-port T1/E1 and
// DS3/E3 cards (530, 533; the DS3/E3 card's output lanes run downwards),
// 4 for the 9-port XFP card (451), else 1.
uint32_t hd_lqd_lanes_per_port(int32_t code);
// One cross-point register of a port's input (r->sel 0) or output (1) lane,
// through the chassis's set_reg / get_reg: 0, or -1.
int hd_lqd_chassis_set_xp_reg_data(element *port, reg_request *r, uint32_t lane);
int hd_lqd_chassis_get_xp_reg_data(element *port, reg_request *r, uint32_t lane);

// ---- chassis operations shared by the families ---------------------------------------------

void hd_lqd_chassis_detect(element *e, int flags, int forced_idc);
int hd_lqd_chassis_plugin(element *e);
int hd_lqd_chassis_modular_plugin(element *e);
int hd_lqd_chassis_poll(element *e);
int hd_lqd_chassis_hardware_setup(element *e);
void hd_lqd_chassis_init_ch_info(element *e);
int hd_lqd_chassis_get_mark(element *e, int *mark);
void hd_lqd_chassis_set_mark(element *e);
void hd_lqd_chassis_clear_mark(element *e);
int hd_lqd_get_nvarea(element *e, int32_t *bank, int get_op);
int hd_lqd_chassis_get_reg(element *e, reg_request *r);
int hd_lqd_chassis_set_reg(element *e, reg_request *r);
int hd_lqd_chassis_get_power_supply_status(element *e, int n, int32_t *status);
int hd_lqd_chassis_get_hardware_revision(element *e, char *buf, int size);
// ChassisOps setXpInputDcOffset: the port is named by its ifIndex (chassis
// * 100000 + slot * 1000 + port).  0, or -1.
int hd_lqd_set_xp_input_dc_offset(element *e, int32_t port_ifindex, int on);
// Temperature and voltage scans: the answer of the last register write.
int hd_lqd_chassis_scan_temps(element *e);
int hd_lqd_chassis_scan_voltage_monitor(element *e);
// The ADC value of the selected channel: 0, or -1.
int hd_lqd_chassis_get_voltage_monitor(element *e, uint32_t *value);

// ---- the wiring maps (board wiring data, read-only) ------------------------------------------

// Each pair is {input map, output map}, 36 entries per io slot.
using hd_lqd_map36 = std::array<uint32_t, 36>;
using hd_lqd_map72 = std::array<uint32_t, 72>;
using hd_lqd_map144 = std::array<uint32_t, 144>;
// Where the board wiring gives only the first entries of a table: a full
// permutation of 0 ... N - 1 made of the given entries followed by the
// missing numbers in ascending order, a stand-in and not board data.
template <size_t N, size_t K>
constexpr std::array<uint32_t, N> hd_lqd_placeholder_map(const uint32_t (&first)[K])
{
    std::array<uint32_t, N> map{};
    bool used[N] = {};
    for (size_t k = 0; k < K; k++) {
        map[k] = first[k];
        used[first[k]] = true;
    }
    size_t at = K;
    for (uint32_t v = 0; v < N; v++)
        if (!used[v])
            map[at++] = v;
    return map;
}

extern const hd_lqd_map36 hd_lqd_map_36_in, hd_lqd_map_36_out;
extern const hd_lqd_map72 hd_lqd_map_72a_in, hd_lqd_map_72a_out;
extern const hd_lqd_map72 hd_lqd_map_72b_in, hd_lqd_map_72b_out;
extern const hd_lqd_map144 hd_lqd_map_144a_in, hd_lqd_map_144a_out;
extern const hd_lqd_map144 hd_lqd_map_144b_in, hd_lqd_map_144b_out;
extern const hd_lqd_map144 hd_lqd_map_144c_in, hd_lqd_map_144c_out;

// ---- entry points of the families and cards built elsewhere ---------------------------------

// The carrier-card slot driver's detect and read-back of a card's connections.
void hd_lqd_slot_detect(element *e, int flags, int forced_idc);
int hd_lqd_slot_get_hw_mapping(element *slot);
// The 288-port families: their set and read-back.
int hd_lqd_288chassis_set_xp(element *slot, port_pair *pp, int set_op);
int hd_lqd_288chassis_get_hw_mapping(element *chassis, port_pair *pp, int32_t slot_number);
int hd_lqd_288_vts_chas_set_xp(element *slot, port_pair *pp, int set_op);
int hd_lqd_288_vts_chas_get_hw_mapping(element *chassis, port_pair *pp, int32_t slot_number);
// Vitesse chip registers: 0, or -1.
int vts_vsc3x40_write_reg(element *chassis, uint8_t addr, uint8_t page, uint8_t low, uint8_t high);
int vts_vsc3x40_read_reg(element *chassis, int32_t offset, uint8_t addr, uint8_t page, int32_t chip, uint8_t *low,
                         uint8_t *high);

// Puts in the element operations every cross-connect family shares
// (detect, the mark, NV areas and loader, register debugging).  A family
// in another file builds its table from default_sbt_chassis_elem_ops with
// this: copying the tables below there would depend on the order in which
// the files are initialised.
void hd_lqd_chassis_fill_elem_ops(ElementOps *ops);

extern const ElementOps hd_lqd_chassis_elem_ops;
extern const ElementOps hd_lqd_chassis_modular_elem_ops;
extern const ChassisOps hd_lqd_chassis_ops;
