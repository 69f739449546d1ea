// The cross-connect chassis's descriptors for the hardware model
// (rigsh/zbt.h): the chassis kinds with their crosspoint chips and
// port-to-channel wiring, the carrier-card slots and their SFP ports with
// the CDR behind each cage.  Every register goes through the hub's
// device 0x60 with the record's channel selected by its open operation.
#pragma once

#include "rigsh/zbt.h"

#include "libbuslink/buslink.h"

#include <cstdint>

constexpr int QCX_PORTS = 36;             // of a carrier card
constexpr int QCX_ONE_CHIP_SLOTS = 4;     // the most slots of a one-chip chassis
constexpr int QCX_XP_CHIPS = 4;
constexpr int QCX_XP_OUTPUTS = 144;
constexpr int QCX_XP_HALF = 144;          // global ports 1-144 lie on slots 1-4
constexpr uint16_t QCX_XP_NONE = 0x7FF;   // the output is disconnected
constexpr int QCX_XP_INPUT_CONFIG = 0x600;  // + input: its configuration register
constexpr int QCX_XP_ANY = 255;           // an input of 255 stands for none

// Hub registers of the chassis channel.
constexpr int QCX_HUB_DONE = 3;
constexpr int QCX_HUB_CDR_GROUP = 4;
constexpr int QCX_HUB_CDR_RESET_A = 10;
constexpr int QCX_HUB_CDR_RESET_B = 11;
constexpr int QCX_HUB_XP_WINDOW = 0x5B;   // chip and register high, register low, value high, low
constexpr int QCX_HUB_XP_READ = 0x5F;     // the value read, low byte first
constexpr int QCX_HUB_XP_RESET = 99;

// Card FPGA registers.
constexpr int QCX_CARD_STATUS = 7;        // + port
constexpr uint8_t QCX_STATUS_PRESENT = 0x01;
constexpr uint8_t QCX_STATUS_SIGNAL = 0x02;
constexpr uint8_t QCX_STATUS_DISABLED = 0x40;
constexpr int QCX_CDR_REG = 100;          // 100-101: register and value of a write
constexpr int QCX_CDR_START = 102;
constexpr int QCX_CDR_DATA = 103;
constexpr int QCX_CDR_STATUS = 104;
constexpr uint8_t QCX_CDR_BUSY = 0x01;
constexpr uint8_t QCX_CDR_DID_FAIL = 0x02;
constexpr uint8_t QCX_CDR_FAIL = 0x04;
constexpr uint8_t QCX_CDR_VALID = 0x08;
constexpr uint8_t QCX_CDR_READ = 0x80;
constexpr int QCX_CDR_WAIT_READS = 999;

typedef int (*qcx_config_op)(hw_record *r);

// A chassis's further operations.  input_config is null but on the
// 288-port kinds.
struct qcx_chassis_ops {
    int (*write_xp)(hw_record *chassis, int chip, int reg, int value);
    int (*read_xp)(hw_record *chassis, int chip, int reg, uint16_t *value);
    int (*route)(hw_record *chassis, hw_record *in, hw_record *out);
    qcx_config_op configure;
    uint16_t (*input_config)(int in, int out);
};

// A slot's further operations; the access's context is the port record.
struct qcx_slot_ops {
    qcx_config_op configure;
    int (*sfp_access)(i2c_cmd *cmd, void *port);
};

// A port's further operations.
struct qcx_port_ops {
    int (*cdr_write)(hw_record *port, int reg, uint8_t value);
    int (*cdr_read)(hw_record *port, int reg, uint8_t *value);
    int (*signal_detect)(hw_record *port);
    int (*sfp_present)(hw_record *port);
    int (*disabled)(hw_record *port);
};

inline const qcx_chassis_ops *qcx_chassis_of(const hw_record *chassis)
{
    return static_cast<const qcx_chassis_ops *>(chassis->ops);
}
inline const qcx_slot_ops *qcx_slot_of(const hw_record *slot)
{
    return static_cast<const qcx_slot_ops *>(slot->ops);
}
inline const qcx_port_ops *qcx_port_of(const hw_record *port)
{
    return static_cast<const qcx_port_ops *>(port->ops);
}

// ---- descriptors ---------------------------------------------------------------

extern const hw_record vitesse_288_chassis, qcx_288_11x_chassis, qcx_144_8x_chassis, qcx_144_hs_chassis,
    qcx_36_8x_chassis, qcx_36_HS_chassis;
extern const hw_record qcx_72_3x_chassis, qcx_72_4x_chassis, qcx_72_5x_chassis, qcx_72_3Rx_chassis,
    qcx_144_3x_chassis, qcx_144_4x_chassis, qcx_144_5x_chassis, qcx_288_4x_chassis, qcx_144_8xx_chassis,
    qcx_144_10x_chassis, qcx_36_8xx_chassis;
// The port descriptor's name keeps clear of the SFP programmer's sfp_port.
extern const hw_record sfp_cdr_slot, sfp_cdr_mr_slot, sfp_slot, sfp_clc_stretc_slot, sfp_port_desc;

// Init and fini of every descriptor here: nothing to do.
void detected(hw_record *r);
void removed(hw_record *r);

// ---- the chassis and its crosspoints -------------------------------------------------

// Selects the chassis channel (15) unless it is the one selected last.
int chassis_open(hw_record *chassis);
// Crosspoint register access through the hub's window; a transfer the bus
// does not complete ends the program.
int set_xp_reg(hw_record *chassis, int chip, int reg, int value);
int get_xp_reg(hw_record *chassis, int chip, int reg, uint16_t *value);
// Drives output from input (QCX_XP_ANY: disconnects it).
int connect_xp_output(hw_record *chassis, int input, int output, int chip);
// The generic chassis kinds: -1 after the "Sorry" line.
int no_backplane_mapping(void);

// The 288-port kinds: chips 0/1 drive the outputs of slots 1-4 and 2/3
// those of slots 5-8; chips 0/2 take the inputs of slots 1-4, 1/3 those of
// slots 5-8.  A (slot, chip) pair that the wiring does not join ends the
// program.
int xp_input_channel(int chip, int slot, int port);
int xp_output_channel(int chip, int slot, int port);
int set_xp_288(hw_record *chassis, hw_record *in, hw_record *out);
uint16_t xp_input_config_288(int in, int out);
uint16_t xp_input_config_11x(int in, int out);
int init_xp_288(hw_record *chassis);

// The one-chip kinds: variant 1 the 144-port 8x wiring, 2 the 144-port HS
// wiring, 3 the 36-port wiring.
int set_xp_chas(hw_record *chassis, hw_record *in, hw_record *out, int variant);
int init_xp_chas(hw_record *chassis);
int init_xp_chas_hs(hw_record *chassis);
// A backplane CDR register of the HS chassis: 1 after a message when the
// write failed.
int cdr_group_write(hw_record *chassis, int slot, int port, int reg, uint8_t first, uint8_t second);

int dump_xp_regs(const char *label, hw_record *chassis, int chip);
int show_xp_state(hw_system *system);

// The one-chip wiring, indexed by slot - 1 and port - 1 (the 36-port
// chassis has slot 1 only).
extern const uint8_t qcx_cdr_channel[QCX_ONE_CHIP_SLOTS][QCX_PORTS];
extern const uint8_t qcx_cdr_group[QCX_ONE_CHIP_SLOTS][QCX_PORTS];
extern const uint8_t qcx_cdr_device[QCX_ONE_CHIP_SLOTS][QCX_PORTS];
extern const uint8_t qcx_144_8x_input[QCX_ONE_CHIP_SLOTS][QCX_PORTS];
extern const uint8_t qcx_144_8x_output[QCX_ONE_CHIP_SLOTS][QCX_PORTS];
extern const uint8_t qcx_144_hs_input[QCX_ONE_CHIP_SLOTS][QCX_PORTS];
extern const uint8_t qcx_144_hs_output[QCX_ONE_CHIP_SLOTS][QCX_PORTS];
extern const uint8_t qcx_36_input[QCX_PORTS];
extern const uint8_t qcx_36_output[QCX_PORTS];

// ---- carrier-card slots and their ports ----------------------------------------------

// Selects the slot's channel unless it is the one selected last.
int slot_open(hw_record *slot);
// A port's open: only notes the port in its slot.
int dummy_open(hw_record *port);
int reset_slot_registers(hw_record *slot);
// The port's status register.
uint8_t port_status(hw_record *port);
int sfp_present(hw_record *port);
int signal_detect(hw_record *port);
int port_disabled(hw_record *port);
// Waits out the card's CDR access engine; after an access, checks what it
// reports.  A failure, or an engine busy for ever, ends the program.
int wait_cdr_idle(hw_record *port, int before);
int cdr_write(hw_record *port, int reg, uint8_t value);
int cdr_read(hw_record *port, int reg, uint8_t *value);
// count registers from first as one number, the first most significant.
uint64_t cdr_read_multi(hw_record *port, int first, int count);
int dump_cdr_regs(const char *label, hw_record *port);
int show_port_state(hw_record *port);
