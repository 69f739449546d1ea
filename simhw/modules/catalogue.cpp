// The catalogue of module models, one row per family, and the checks of a
// module description against it.
#include "simhw/modules/catalogue.h"

std::unique_ptr<sim_module> sim_vx520_nm_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_test_card_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_pec_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_sbt_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_sbt_eeprom_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_2sfp_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_ukvr_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_efrm_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_asbt_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vkr_card_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_vkr_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_nkr_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_zbt_module_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_s3an_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vbq_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_altera_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_fc_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_xfl_loader_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_hd_lqd_card_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_hd_lqd_t1e1_card_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_hd_lqd_36t1e1_card_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_hd_lqd_ds3_card_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_t1e1qz_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_zht1e1_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_t3e3qz_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_pe_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_10gqz_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_qsfp_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_hbnqz_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_sw22_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_de400_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_edfa_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_raman_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_fjw3g_3r_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_fjw10g_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_2xfp_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_bondmux_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_4sw_r_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_os2_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_osa_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_voa_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_osw_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_rm_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_rmyv_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_nskyvkq_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_rm_t1e1_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_sw8fx_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_vx520_hlrq4r_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_fjw_ms_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_lpv_create(const sim_module_desc &d);
std::unique_ptr<sim_module> sim_hjx_create(const sim_module_desc &d);
extern const sim_model_param sim_hjx_params[];

namespace {

constexpr sim_model_param no_params[] = {{nullptr, 0, 0, 0}};
constexpr sim_model_param vbq_params[] = {{"initialised", 0, 1, 1}, {nullptr, 0, 0, 0}};
// The service modules' common model: "greet_report" 1 reports the DIP
// switches and channel states after a greeting.
constexpr sim_model_param vkr_module_params[] = {{"greet_report", 0, 1, 0}, {nullptr, 0, 0, 0}};
// The 10G service module: its role, channels, mark (a module comes fresh,
// without it, unless described so), generator values and greeting.
constexpr sim_model_param vx520_vkr_params[] = {
    {"mode", 0, 7, 0},        {"remote_mode", 0, 7, 4}, {"channel1", 0, 1, 1}, {"channel2", 0, 1, 0},
    {"configured", 0, 1, 0},  {"generator", 0, 1, 1},   {"greet", 0, 1, 1},    {nullptr, 0, 0, 0}};
// The 10G demarcation module: its role, the ports whose management channel
// is up (bit n - 1: port n), its mark (none unless described) and greeting,
// the remote units' CPE switch.
constexpr sim_model_param vx520_nkr_params[] = {{"mode", 0, 3, 0},       {"channels", 0, 1023, 0},
                                                {"configured", 0, 1, 0}, {"greet", 0, 1, 1},
                                                {"unit_cpe", 0, 1, 1},   {nullptr, 0, 0, 0}};

// "switch" 0: the management module's switch chip does not answer.
constexpr sim_model_param vx520_nm_params[] = {{"switch", 0, 1, 1}, {nullptr, 0, 0, 0}};
constexpr sim_model_param test_card_params[] = {
    {"registers", 2, 256, 16},      // size of the slot controller's register file
    {"write_cycle_ms", 0, 100, 0},  // the identification EEPROM's write cycle
    {"cages", 0, 36, 0},            // pluggable cages, laid out as on the carrier cards
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param sbt_eeprom_params[] = {
    {"idc", 253, 255, 255},  // what the controller answers to the idc command
    {nullptr, 0, 0, 0},
};

// "managed" 0: the optical protection switch's management DIP switch is off.
constexpr sim_model_param ukvr_params[] = {{"managed", 0, 1, 1}, {nullptr, 0, 0, 0}};
constexpr sim_model_param ukvr_eeprom_params[] = {{"idc", 253, 255, 255}, {"managed", 0, 1, 1}, {nullptr, 0, 0, 0}};

constexpr sim_model_param asbt_params[] = {
    {"pe", 0, 1, 0},        // the PE feature: its EEPROM sits at 0x59
    {"crc", 0, 1, 0},       // CRC over I2C
    {"crc_size", 0, 7, 0},  // its packet-size code
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param s3an_params[] = {
    {"status", 0, 255, 0x24},   // the flash status byte: 0x24 264-byte pages, 0x2D 512-byte
    {"pem", 1, 2, 1},           // the loader's window scheme: 1 old (0x59), 2 new (0x58)
    {"busy_polls", 0, 100, 1},  // reads that show busy after each loader command
    {nullptr, 0, 0, 0},
};

// The bench models of the paged window's masters.
constexpr sim_model_param fjw_ms_params[] = {
    {"grant_reads", 0, 100, 1},  // control reads before a request is granted
    {"busy_reads", 0, 100, 1},   // control reads that show busy after a GO
    {nullptr, 0, 0, 0},
};
constexpr sim_model_param lpv_params[] = {
    {"board", 0, 255, 30},       // the board temperature, degrees C
    {"fpga", 0, 255, 45},        // the FPGA temperature
    {"grant_reads", 0, 100, 1},  // control reads before a request is granted
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param altera_params[] = {
    {"busy_polls", 0, 100, 1},  // CONTROL reads that show the access in progress
    {"boot_reads", 0, 200, 3},  // reads of the version a reboot leaves unanswered
    {"version", 0, 255, 0x12},  // register 255: a nibble 0xF marks a testing build
    {"msel", 0, 1, 0},          // 1: the loader's debug bytes show the MSEL pins wrong
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param fc_params[] = {
    {"straps", 0, 3, 0},         // register 210: bit 1 the parallel flash (32 sectors), else 16
    {"reload_reads", 1, 100, 2},  // reads of the card a reload of the main FPGA takes
    {"in_loader", 0, 1, 0},      // the card starts in its loader
    {"cmd_busy_reads", 0, 100, 0},    // reads of register 196 that show a command running
    {"flash_busy_reads", 0, 100, 0},  // reads of register 204 that show the flash busy
    {"version", 0, 255, 0x40},        // loader version, register 254 (above 50: region registers)
    {"regions", 1, 4, 2},             // flash regions of equal size (register 128)
    {"units", 1, 255, 1},             // size unit of every region (registers 130 + 3i)
    {"erase_busy_reads", 0, 100, 0},  // reads of register 196 that show an erase running
    {"write_busy_reads", 0, 100, 0},  // reads of register 195 that show a page write running
    {"takeover_reads", 0, 100, 0},    // reads of the card the main FPGA takes after a reload
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param hd_lqd_card_params[] = {
    {"fpga_version", 0, 255, 110},  // register 1
    {"mark_support", 0, 1, 1},      // register 3 bit 6 writable, else stuck at 0
    {"loader", 0, 2, 0},            // the card's xfl loader at 0x22: 1 parallel, 2 serial
    {"stuck_page", 0, 1, 0},        // fault: the page register ignores writes
    {"proxy", 0, 5, 5},             // the pluggable proxy: 0 none, 1 SFP, 2 XFP, 3 QSFP, 4 IC, 5 the board's
    {"proxy_busy_reads", 0, 200, 2},  // status reads a proxy transfer shows busy
    {"cdr", 0, 1, 0},               // 1: the VSC8228 window on any card
    {"cdr_busy_reads", 0, 200, 2},  // reads of register 104 a CDR write shows busy
    {"phys", 0, 1, 0},              // 1: the 100FX card's PHY window on any card
    {"edc", 0, 1, 1},               // the 10G multirate card's EDC EEPROMs (0: a card without them)
    {"edc_busy_reads", 0, 200, 2},  // status reads an EDC command or transfer shows busy
    {nullptr, 0, 0, 0},
};

// The telecom carrier cards.
constexpr sim_model_param hd_lqd_t1e1_card_params[] = {
    {"fpga_version", 0, 255, 1},  // register 255
    {"bus", 0, 255, 0},           // register 195 at power-up
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param hd_lqd_telecom_card_params[] = {
    {"fpga_version", 0, 255, 1},  // register 1
    {nullptr, 0, 0, 0},
};

// The T1/E1 converter's DIP switches.
constexpr sim_model_param vx520_t1e1qz_params[] = {
    {"mode", 0, 3, 1},     // 0 repeater, 1 dual converter, 2 redundant, 3 undefined
    {"cpe", 0, 1, 0},      // the module sits at the customer's end
    {"e1", 0, 1, 0},       // E1 lines, else T1
    {"ami", 0, 1, 0},      // AMI line code
    {"managed", 0, 1, 1},  // managed through the chassis
    {"dual", 0, 1, 0},     // two remote modules on the trunks
    {"far2", 0, 2, 0},     // behind trunk 2: 0 nothing, 1 a CPE, 2 a CO
    {"far2_mode", 0, 3, 1},
    {"far2_dual", 0, 1, 0},
    {"far3", 0, 2, 0},     // behind trunk 3
    {"far3_mode", 0, 3, 1},
    {"far3_dual", 0, 1, 0},
    {nullptr, 0, 0, 0},
};

// The T1/E1 fibre extender's DIP switches and its far end.
constexpr sim_model_param vx520_zht1e1_params[] = {
    {"cpe", 0, 1, 0},      // the module is the customer-premises unit
    {"e1", 0, 1, 0},       // E1 lines, else T1
    {"ami", 0, 1, 0},      // AMI line code
    {"lin", 0, 1, 0},      // link integrity notification
    {"managed", 0, 1, 1},  // managed through the chassis
    {"far", 0, 2, 0},      // behind port 2: 0 nothing, 1 a CPE, 2 a CO
    {nullptr, 0, 0, 0},
};

// The T3/E3 fibre extender's DIP switches and its far ends.
constexpr sim_model_param vx520_t3e3qz_params[] = {
    {"mode", 0, 3, 1},      // 0 repeater, 1 dual converter, 2 redundant, 3 undefined
    {"line", 0, 3, 2},      // 2 T3, 3 E3, 0 and 1 STS-1
    {"cpe", 0, 1, 0},       // the module sits at the customer's end
    {"managed", 0, 1, 1},   // managed through the chassis
    {"dual", 0, 1, 0},      // a second CPE unit
    {"cpes", 0, 2, 0},      // far ends: 0 none, 1 one on both fibres, 2 CPE A and CPE B
    {"far_mode", 0, 4, 4},  // the far ends' mode switches; 4: the CO's
    {nullptr, 0, 0, 0},
};

// The 40G QSFP module's DIP switches, masters and EDC timers.
constexpr sim_model_param vx520_qsfp_params[] = {
    {"mode", 0, 3, 0},             // SW2 F7 + 2 x F8: 0 repeater (37), 2 multiplexer (38), 1 and 3 unsupported
    {"protocol", 0, 15, 4},        // SW2 F1-F4 (register 202): 4 40G in mode 0
    {"managed", 0, 1, 1},
    {"lin", 0, 1, 0},
    {"loopback", 0, 1, 0},
    {"version", 0, 65535, 0x0102},  // registers 254-255
    {"i2c_speed", 0, 3, 0},        // the cages' I2C speed code (page 18 register 201)
    {"grant_reads", 0, 100, 0},    // master status reads before a request is granted
    {"busy_reads", 0, 1000, 0},    // master status reads that show busy after a command
    {"config_reads", 0, 1000, 1},  // reads of 203 that show the configuration in progress after a write
    {"ticks_per_scan", 0, 0xFFFFFFFFu, 0},  // checker timer ticks per run of a monitor script
    {"edc_data_page", 0x15, 0x1F, 0x15},    // the EDC EEPROM master's data page (0xC4 of page 0x14)
    {nullptr, 0, 0, 0},
};

// The 10G converter's DIP switches and its MDIO master.
constexpr sim_model_param vx520_10gqz_params[] = {
    {"mode", 0, 3, 2},            // register 196 bits 0-1: 3 repeater, 1 or 2 redundant, 0 invalid
    {"protocol", 0, 15, 2},       // the data-rate switches (197 bits 0-3): 2 10G-LAN
    {"managed", 0, 1, 1},
    {"lin", 0, 1, 0},
    {"loopback", 0, 1, 0},
    {"version", 0, 255, 0x10},    // register 255
    {"grant_reads", 0, 100, 0},   // reads of 197 before the MDIO grant shows
    {"busy_reads", 0, 1000, 0},   // reads of 203 that show BUSY after a GO
    {"ticks_per_poll", 0, 0x7FFFFFFF, 0},  // the EDC checker's elapsed ticks per poll
    {nullptr, 0, 0, 0},
};

// The GbE switch module's DIP switches, status and bus engines.
constexpr sim_model_param vx520_hbnqz_params[] = {
    {"mode", 0, 7, 3},                 // register 234 bits 0-2: 0 converter, 1 redundant, 2 repeater, 3 switch
    {"managed", 0, 1, 1},              // 244 bit 4 clear
    {"lin", 0, 3, 0},                  // 244 bits 0-1
    {"loopback", 0, 3, 0},             // 244 bits 2-3
    {"dip245", 0, 255, 0x70},          // ports 2 and 3 (bits 0-2), Q-in-Q, MAPS master and mode (bits 4-6, inverted)
    {"dip246", 0, 255, 0},
    {"dip247", 0, 255, 0},             // port 1: speed 0-1, duplex 2, flow 3, MDI 4, auto-negotiation 5
    {"dip248", 0, 255, 0},             // port 4, likewise
    {"protection_active", 0, 1, 0},    // register 140 bit 0
    {"version", 0, 255, 113},          // register 255
    {"zbt_busy_reads", 0, 1000, 1},    // reads of 209 that show busy after a command
    {"counter_ready_reads", 0, 1000, 1},  // reads of 170 before a latched counter shows ready
    {nullptr, 0, 0, 0},
};

// The Fibre Channel module's DIP switches, identity and CDR proxy bus.
constexpr sim_model_param vx520_sw22_params[] = {
    {"mode", 0, 3, 3},               // register 201 bits 6-7: 0 repeater, 1 converter, 2 redundant, 3 switch
    {"dip1", 0, 255, 0x02},          // bit 0 LIN, bit 1 managed
    {"dip197", 0, 255, 0x00},        // bits 6 and 7: auto-negotiation of ports 1 and 4 off
    {"dip202", 0, 255, 0x88},        // ports 1 and 4: speed, duplex, MDI sense; bits 3 and 7 loopback off
    {"dip203", 0, 255, 0x03},
    {"version", 0, 255, 1},          // register 255
    {"sfp_grant_reads", 0, 100, 0},  // reads of 194 before the SFP bus grant shows
    {"busy_reads", 0, 1000, 0},      // reads of 210 that show BUSY after a GO
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param vx520_de400_params[] = {
    {"managed", 0, 1, 1},
    {"lin", 0, 1, 0},
    {"loopback", 0, 1, 0},
    {"variant", 0, 255, 207},     // register 254
    {"version", 0, 255, 92},      // register 255: the CDR features from 92
    {"in_loader", 0, 1, 0},       // the card starts in its loader
    {"flash_busy_reads", 0, 1000, 0},  // reads of the loader's 204 that show the flash busy after a program
    {"grant_reads", 0, 100, 0},   // reads of 209 before the CDR bus grant shows
    {"busy_reads", 0, 1000, 0},   // reads of 209 that show BUSY after a GO
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param vx520_pe_params[] = {
    {"arbitration", 0, 1, 0},     // register 227 b0 bus request, b1 bus grant
    {"busy_polls", 0, 1000, 1},   // reads of 227 that show BUSY after a command
    {nullptr, 0, 0, 0},
};

// The 3G repeater's DIP switches (210: 0-3 protocol, 4 reference clock
// off, 5 loopback, 6 unmanaged, 7 LIN; 211: 0-1 cross-point select, 2
// redundancy, 3 equalisation off) and its proxy engine.
constexpr sim_model_param vx520_fjw3g_3r_params[] = {
    {"dip1", 0, 255, 0},
    {"dip2", 0, 255, 0},
    {"version", 0, 255, 0x21},    // register 255
    {"busy_polls", 0, 1000, 1},   // reads of 217 that show BUSY after a GO
    {nullptr, 0, 0, 0},
};
// The 10G regenerator's DIP switches as read (a switch that is on reads 0:
// 1 b1 management, b2 loopback; 49 b0-1 mode 0 multicast, 1 converter, 2
// redundant, b4-7 protocol of ports 1-2; 48 b2-5 that of ports 3-4; 125
// the pairs' LIN), its firmware version and its mailboxes' timing.
constexpr sim_model_param vx520_fjw10g_params[] = {
    {"dip1", 0, 255, 0x06},
    {"dip48", 0, 255, 0x10},
    {"dip49", 0, 255, 0x41},
    {"dip125", 0, 255, 0},
    {"firmware", 0, 0xFFFF, 9},       // registers 254 and 255
    {"grant_reads", 0, 100, 0},       // reads of 241 before the EDC bus grant shows
    {"busy_reads", 0, 1000, 0},       // reads of 241 that show busy after a GO
    {"proto_busy_reads", 0, 100, 0},  // reads of 212 that show busy after a protocol write
    {nullptr, 0, 0, 0},
};
// The two-port XFP modules' switches and status (raw registers).
constexpr sim_model_param vx520_2xfp_params[] = {
    {"dip1", 0, 255, 0x03},       // register 1: b0 LIN, b1 management disabled, both low
    {"dip198", 0, 255, 0x03},     // register 198: bit p - 1 port p's loopback switch, low
    {"status72", 0, 255, 0},      // register 72: bit p - 1 port p's transmitter off
    {"version", 0, 255, 0x10},    // register 255
    {"busy_polls", 0, 1000, 1},   // reads of 227 that show BUSY after a command
    {nullptr, 0, 0, 0},
};

// The link multiplexers' switches.
constexpr sim_model_param vx520_bondmux_params[] = {
    {"dip", 0, 255, 0},           // register 25: b0 management disabled, b1 LIN, b4-5 the client index
    {"index", 0, 7, 0},           // register 0 bits 0-2 at power-up
    {"version", 0, 255, 0x10},    // register 1
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param xfl_loader_params[] = {
    {"serial", 0, 1, 0},  // the serial-flash loader instead of the parallel one
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param vx520_edfa_params[] = {
    {"type", 1, 6, 1},          // what command 6 answers: 1 booster ... 4 variable gain, 6 mid-stage
    {"config", 0, 255, 0x20},   // register 199: kind, APC, default power, bit 5 managed
    {"alarms", 0, 255, 0},      // register 203: TX and RX loss of signal, temperature
    {"version", 0, 255, 0x12},  // register 255
    {"busy_reads", 0, 100, 1},  // status reads that show a command running
    {nullptr, 0, 0, 0},
};

// The variable-gain amplifiers (board ids 660 and 666) answer as such.
constexpr sim_model_param vx520_vg_edfa_params[] = {
    {"type", 1, 6, 4},
    {"config", 0, 255, 0x23},
    {"alarms", 0, 255, 0},
    {"version", 0, 255, 0x12},
    {"busy_reads", 0, 100, 1},
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param vx520_raman_params[] = {
    {"type", 0, 65535, 5},      // what command 6 answers: 5 a Raman amplifier
    {"status", 0, 255, 0},      // register 203: loss of pump, RX loss of signal, temperature
    {"version", 0, 255, 0x12},  // register 255
    {"busy_reads", 0, 100, 1},  // status reads that show a command running
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param vx520_4sw_r_params[] = {
    {"managed", 0, 1, 1},          // DIP: management enabled
    {"aneg", 0, 1, 1},             // DIP: auto-negotiation
    {"link", 0, 15, 0},            // ports (bit p - 1) up at 100 Mb/s full duplex
    {"version", 0, 255, 0x10},     // register 255
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param vx520_os2_params[] = {
    {"managed", 0, 1, 1},          // DIP: management enabled
    {"dip_port2", 0, 1, 0},        // DIP: port 2 preferred
    {"version", 0, 255, 0x10},     // register 255
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param vx520_osa_params[] = {
    {"usb", 0, 1, 0},              // DIP: managed by a PC on the USB port
    {"channels", 0, 255, 40},      // the channel count the monitor reports
    {"present", 0, 255, 40},       // channels lit (entries from the highest frequency)
    {"spacing", 1, 255, 100},      // GHz
    {"start", 0, 65535, 52877},    // start wavelength, 0.01 nm above 1000 nm
    {"points", 0, 65535, 8},       // spectrum points
    {"busy_reads", 0, 100, 1},     // reads of 207 that show busy after a transfer
    {"restart_reads", 0, 100, 2},  // reads of 252 that show the restart
    {"version", 0, 255, 0x10},     // register 255
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param vx520_voa_params[] = {
    {"configured", 0, 1, 0},       // register 251 bit 4: the module was configured before
    {"busy_reads", 0, 100, 1},     // status reads that show busy after each mailbox command
    {"init_reads", 0, 255, 0},     // reads of 221 before initialisation shows done
    {"version", 0, 0xFFFF, 0x0102},  // registers 255 (high) and 254 (low)
    {"settle_reads", 0, 100, 0},   // read-backs after a set that still show the old setting
    {nullptr, 0, 0, 0},
};

constexpr sim_model_param vx520_osw_params[] = {
    {"managed", 0, 1, 1},          // 1x8: DIP, management enabled
    {"dip", 0, 127, 0},            // the DIP switch's position (1x8: 0-7)
    {"version", 0, 255, 0x10},     // register 255
    {nullptr, 0, 0, 0},
};

// The remote-managed modules' controller; its trunk cages are ports 1 and 2.
constexpr sim_model_param rm_params[] = {
    {"handshake", 0, 1, 1},       // the handshake register works (the greet offers it)
    {"reply_delay", 0, 1000, 0},  // reads before a reply shows
    {"trunk", 0, 1, 0},           // the trunk link to the peer is up at power-up
    {"board", 0, 255, 19},        // general status byte 0 of both ends
    {"stats_ts", 0, 1, 0},        // the statistics time stamp (GET 27 answers 196 bytes)
    {"reset_reads", 0, 1000, 0},  // status-window reads a reset keeps it away (zeros)
    {"boot_len", 0, 255, 76},     // n of the greet's boot information (76 carries the text)
    {nullptr, 0, 0, 0},
};

// The YV modules on the remote-managed controller: GbE (board 19) and
// Fast Ethernet (board 21).
constexpr sim_model_param rmyv_gbe_params[] = {
    {"handshake", 0, 1, 1}, {"reply_delay", 0, 1000, 0}, {"trunk", 0, 1, 0}, {"board", 0, 255, 19},
    {"stats_ts", 0, 1, 0},  {"reset_reads", 0, 1000, 0}, {"boot_len", 0, 255, 76}, {"yv", 1, 1, 1},
    {nullptr, 0, 0, 0},
};
constexpr sim_model_param rmyv_fe_params[] = {
    {"handshake", 0, 1, 1}, {"reply_delay", 0, 1000, 0}, {"trunk", 0, 1, 0}, {"board", 0, 255, 21},
    {"stats_ts", 0, 1, 0},  {"reset_reads", 0, 1000, 0}, {"boot_len", 0, 255, 76}, {"yv", 1, 1, 1},
    {nullptr, 0, 0, 0},
};

// The TLV-managed service module on the YV controller (board 35), with its
// TLV item store.
constexpr sim_model_param nskyvkq_params[] = {
    {"handshake", 0, 1, 1}, {"reply_delay", 0, 1000, 0}, {"trunk", 0, 1, 0}, {"board", 0, 255, 35},
    {"stats_ts", 0, 1, 0},  {"reset_reads", 0, 1000, 0}, {"boot_len", 0, 255, 76}, {"yv", 1, 1, 1},
    {"tlv", 1, 1, 1},
    {"stage2", 0, 1, 1},        // the greet's WILL 4
    {"user_oam", 0, 1, 0},      // WILL 5
    {"pm2", 0, 1, 0},           // WILL 6
    {"dip1", 0, 255, 0},        // general status bytes 10 and 11
    {"dip2", 0, 255, 0},
    {"peer_dip1", 0, 256, 256}, // the peer's own, 256: the module's
    {"peer_dip2", 0, 256, 256},
    {"dl_segment", 0, 65536, 1000},  // the download's maximum segment size
    {"dl_polls", 0, 1000, 1},        // handshake reads before a download report raises CALL_ME
    {"cable_polls", 0, 100, 2}, // gets of item 24 a started cable test stays in progress
    {nullptr, 0, 0, 0},
};

// The remote-managed T1/E1 modules; "dip" 256 takes the board's switches
// (managed, no loop by switch, E1 on the E1 boards).
constexpr sim_model_param rm_t1e1_params[] = {
    {"handshake", 0, 1, 1}, {"reply_delay", 0, 1000, 0}, {"trunk", 0, 1, 0},  {"board", 0, 255, 255},
    {"stats_ts", 0, 1, 0},  {"reset_reads", 0, 1000, 0}, {"boot_len", 0, 255, 76}, {"t1e1", 1, 1, 1},
    {"dip", 0, 256, 256},   {nullptr, 0, 0, 0},
};

// The Fast Ethernet switch's DIP switches (register 209) and version.
constexpr sim_model_param vx520_sw8fx_params[] = {
    {"managed", 0, 1, 1},        // bit 0 clear
    {"loopback", 0, 1, 0},       // bit 1
    {"aging", 0, 1, 0},          // bit 3
    {"version", 0, 255, 0x21},   // register 255
    {nullptr, 0, 0, 0},
};

// The Gigabit Ethernet multiplexer's DIP switches (register 1) and version.
constexpr sim_model_param vx520_hlrq4r_params[] = {
    {"lin", 0, 1, 0},            // bit 0
    {"managed", 0, 1, 1},        // bit 1 clear
    {"loopback", 0, 1, 0},       // bit 2
    {"version", 0, 255, 0x15},   // register 255
    {nullptr, 0, 0, 0},
};

}  // namespace

const sim_model_param sim_sfp_params[] = {
    {"diagnostics", 0, 1, 1},  // page A2h answers at 0x51
    {"tunable", 0, 1, 0},      // tunable by channel: identifier 0x0D, page 02h
    {"tune_reads", 0, 255, 2},       // status reads that show tuning after a channel write
    {"self_tune", 0, 1, 0},          // fault: tuning starts by itself at insertion
    {"tune_stuck", 0, 1, 0},         // fault: the tuning bit never clears
    {"nack_channel", 0, 1, 0},       // fault: the channel write NACKs
    {"bogus_range", 0, 1, 0},        // fault: the lowest frequency above the highest
    {"quirk", 0, 4, 0},              // special SFP: 1 1394, 2 SATA/SAS, 3 HD-SDI, 4 3G
    {"nack_control", 0, 1, 0},       // fault: writes of the control register NACK
    {"nack_a2_read", 0, 1, 0},       // fault: A2h reads from byte 127 on NACK
    {"nack_crc_clear", 0, 1, 0},     // fault: the HD-SDI CRC clearing write NACKs
    {"crc", 0, 255, 0},              // HD-SDI A2h byte 127 at insertion
    {"programmable", 0, 1, 0},       // blank SFP: A0h takes writes
    {"lock", 0, 2, 0},               // programmable, locked by: 1 dallas, 2 sts
    {"locked", 0, 1, 1},             // the lock's state at insertion
    {"unlock_password", 0, 0xFFFF, 0},
    {"unlock_command", 0, 255, 0},
    {"lock_command", 0, 255, 0},
    {"lock_password", 0, 0xFFFF, 0},
    {"nack_lock", 0, 1, 0},          // fault: the lock command NACKs
    {"nack_id_write", 0, 1, 0},      // fault: writes of the A0h ID area NACK
    {"flip_at", 0, 256, 256},        // fault: this A0h byte is stored with bit 0 flipped (256: none)
    {nullptr, 0, 0, 0},
};

const sim_model_param sim_xfp_params[] = {
    {"tunable", 0, 1, 0},            // tunable by channel (the tunable extension)
    {"tune_reads", 0, 255, 2},
    {"self_tune", 0, 1, 0},
    {"tune_stuck", 0, 1, 0},
    {"nack_password", 0, 1, 0},      // fault: the password write NACKs
    {"nack_channel", 0, 1, 0},
    {"bogus_range", 0, 1, 0},
    {nullptr, 0, 0, 0},
};

const sim_model_row sim_model_catalogue[] = {
    {.name = "vx520_nm", .board_id_lo = 457, .board_id_hi = 459, .revision_lo = 0, .revision_hi = 15,
     .by_name_only = false, .params = vx520_nm_params, .create = sim_vx520_nm_create},
    {.name = "vx520_ukvr", .board_id_lo = 197, .board_id_hi = 197, .revision_lo = 0, .revision_hi = 15,
     .by_name_only = false, .params = ukvr_params, .create = sim_vx520_ukvr_create},
    {.name = "vx520_ukvr", .board_id_lo = 538, .board_id_hi = 538, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = ukvr_eeprom_params, .create = sim_vx520_ukvr_create},
    {.name = "vx520_ukvr", .board_id_lo = 659, .board_id_hi = 659, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = ukvr_eeprom_params, .create = sim_vx520_ukvr_create},
    {.name = "vx520_efrm", .board_id_lo = 222, .board_id_hi = 223, .revision_lo = 0, .revision_hi = 15,
     .by_name_only = false, .params = no_params, .create = sim_vx520_efrm_create},
    {.name = "vx520_efrm", .board_id_lo = 229, .board_id_hi = 230, .revision_lo = 0, .revision_hi = 15,
     .by_name_only = false, .params = no_params, .create = sim_vx520_efrm_create},
    {.name = "vx520_efrm", .board_id_lo = 239, .board_id_hi = 240, .revision_lo = 0, .revision_hi = 15,
     .by_name_only = false, .params = no_params, .create = sim_vx520_efrm_create},
    {.name = "vx520_efrm", .board_id_lo = 246, .board_id_hi = 247, .revision_lo = 0, .revision_hi = 15,
     .by_name_only = false, .params = no_params, .create = sim_vx520_efrm_create},
    {.name = "vx520_efrm", .board_id_lo = 312, .board_id_hi = 313, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = sbt_eeprom_params, .create = sim_vx520_efrm_create},
    {.name = "vx520_efrm", .board_id_lo = 346, .board_id_hi = 347, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = sbt_eeprom_params, .create = sim_vx520_efrm_create},
    {.name = "vx520_efrm", .board_id_lo = 352, .board_id_hi = 353, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = sbt_eeprom_params, .create = sim_vx520_efrm_create},
    {.name = "sbt", .board_id_lo = 1, .board_id_hi = 252, .revision_lo = 0, .revision_hi = 15,
     .by_name_only = false, .params = no_params, .create = sim_sbt_create},
    {.name = "sbt_eeprom", .board_id_lo = 0, .board_id_hi = 0xFFFF, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = true, .params = sbt_eeprom_params, .create = sim_sbt_eeprom_create},
    {.name = "vx520_2sfp", .board_id_lo = 272, .board_id_hi = 272, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = sbt_eeprom_params, .create = sim_vx520_2sfp_create},
    {.name = "asbt", .board_id_lo = 0, .board_id_hi = 0xFFFF, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = true, .params = asbt_params, .create = sim_asbt_create},
    {.name = "zbt_module", .board_id_lo = 0, .board_id_hi = 0xFFFF, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = true, .params = no_params, .create = sim_zbt_module_create},
    {.name = "test_card", .board_id_lo = 0, .board_id_hi = 0xFFFF, .revision_lo = 0, .revision_hi = 7,
     .by_name_only = true, .params = test_card_params, .create = sim_test_card_create},
    {.name = "s3an", .board_id_lo = 0, .board_id_hi = 0xFFFF, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = true, .params = s3an_params, .create = sim_s3an_create},
    {.name = "vbq", .board_id_lo = 0, .board_id_hi = 0xFFFF, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = true, .params = vbq_params, .create = sim_vbq_create},
    {.name = "altera", .board_id_lo = 0, .board_id_hi = 0xFFFF, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = true, .params = altera_params, .create = sim_altera_create},
    {.name = "fjw_ms", .board_id_lo = 0, .board_id_hi = 0xFFFF, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = true, .params = fjw_ms_params, .create = sim_fjw_ms_create},
    {.name = "lpv", .board_id_lo = 0, .board_id_hi = 0xFFFF, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = true, .params = lpv_params, .create = sim_lpv_create},
    {.name = "fc", .board_id_lo = 0, .board_id_hi = 0xFFFF, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = true, .params = fc_params, .create = sim_fc_create},
    {.name = "hjx", .board_id_lo = 0, .board_id_hi = 0xFFFF, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = true, .params = sim_hjx_params, .create = sim_hjx_create},
    {.name = "pec", .board_id_lo = 0, .board_id_hi = 0xFFFF, .revision_lo = 0, .revision_hi = 15,
     .by_name_only = true, .params = no_params, .create = sim_pec_create},
    // The message-managed service modules' common model; their families name it by board id.
    {.name = "vkr_module", .board_id_lo = 0, .board_id_hi = 0xFFFF, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = true, .params = vkr_module_params, .create = sim_vkr_card_create},
    {.name = "vx520_vkr", .board_id_lo = 595, .board_id_hi = 595, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_vkr_params, .create = sim_vx520_vkr_create},
    {.name = "vx520_nkr", .board_id_lo = 626, .board_id_hi = 626, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_nkr_params, .create = sim_vx520_nkr_create},
    {.name = "xfl_loader", .board_id_lo = 0, .board_id_hi = 0xFFFF, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = true, .params = xfl_loader_params, .create = sim_xfl_loader_create},
    {.name = "hd_lqd_card", .board_id_lo = 386, .board_id_hi = 386, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_card_params, .create = sim_hd_lqd_card_create},
    {.name = "hd_lqd_sfp_card", .board_id_lo = 449, .board_id_hi = 449, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_card_params, .create = sim_hd_lqd_card_create},
    {.name = "hd_lqd_36ic_card", .board_id_lo = 679, .board_id_hi = 679, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_card_params, .create = sim_hd_lqd_card_create},
    // The telecom carrier cards.
    {.name = "hd_lqd_t1e1_card", .board_id_lo = 530, .board_id_hi = 530, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_t1e1_card_params, .create = sim_hd_lqd_t1e1_card_create},
    {.name = "hd_lqd_ds3_card", .board_id_lo = 533, .board_id_hi = 533, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_telecom_card_params, .create = sim_hd_lqd_ds3_card_create},
    {.name = "hd_lqd_36t1e1_card", .board_id_lo = 564, .board_id_hi = 564, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_telecom_card_params, .create = sim_hd_lqd_36t1e1_card_create},
    // The carrier-card families: the card model by kind of board.
    {.name = "hd_lqd_sfp_card", .board_id_lo = 448, .board_id_hi = 448, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_card_params, .create = sim_hd_lqd_card_create},
    {.name = "hd_lqd_sfp_card", .board_id_lo = 543, .board_id_hi = 543, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_card_params, .create = sim_hd_lqd_card_create},
    {.name = "hd_lqd_sfp_card", .board_id_lo = 544, .board_id_hi = 544, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_card_params, .create = sim_hd_lqd_card_create},
    {.name = "hd_lqd_sfp_card", .board_id_lo = 565, .board_id_hi = 565, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_card_params, .create = sim_hd_lqd_card_create},
    {.name = "hd_lqd_sfp_card", .board_id_lo = 592, .board_id_hi = 592, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_card_params, .create = sim_hd_lqd_card_create},
    {.name = "hd_lqd_rj45_card", .board_id_lo = 387, .board_id_hi = 387, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_card_params, .create = sim_hd_lqd_card_create},
    {.name = "hd_lqd_rj45_card", .board_id_lo = 450, .board_id_hi = 450, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_card_params, .create = sim_hd_lqd_card_create},
    {.name = "hd_lqd_rj45_card", .board_id_lo = 583, .board_id_hi = 583, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_card_params, .create = sim_hd_lqd_card_create},
    {.name = "hd_lqd_xfp_card", .board_id_lo = 451, .board_id_hi = 451, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_card_params, .create = sim_hd_lqd_card_create},
    {.name = "hd_lqd_xfp_mr_card", .board_id_lo = 555, .board_id_hi = 555, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_card_params, .create = sim_hd_lqd_card_create},
    {.name = "hd_lqd_sas_card", .board_id_lo = 622, .board_id_hi = 622, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_card_params, .create = sim_hd_lqd_card_create},
    {.name = "hd_lqd_qsfp_card", .board_id_lo = 673, .board_id_hi = 673, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = hd_lqd_card_params, .create = sim_hd_lqd_card_create},
    {.name = "vx520_t1e1qz", .board_id_lo = 559, .board_id_hi = 559, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_t1e1qz_params, .create = sim_vx520_t1e1qz_create},
    {.name = "vx520_zht1e1", .board_id_lo = 662, .board_id_hi = 662, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_zht1e1_params, .create = sim_vx520_zht1e1_create},
    {.name = "vx520_t3e3qz", .board_id_lo = 481, .board_id_hi = 481, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_t3e3qz_params, .create = sim_vx520_t3e3qz_create},
    {.name = "vx520_10gqz", .board_id_lo = 574, .board_id_hi = 574, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_10gqz_params, .create = sim_vx520_10gqz_create},
    {.name = "vx520_qsfp", .board_id_lo = 676, .board_id_hi = 676, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_qsfp_params, .create = sim_vx520_qsfp_create},
    {.name = "vx520_hbnqz", .board_id_lo = 568, .board_id_hi = 568, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_hbnqz_params, .create = sim_vx520_hbnqz_create},
    {.name = "vx520_sw22", .board_id_lo = 461, .board_id_hi = 461, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_sw22_params, .create = sim_vx520_sw22_create},
    {.name = "vx520_de400", .board_id_lo = 541, .board_id_hi = 541, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_de400_params, .create = sim_vx520_de400_create},
    {.name = "vx520_fjw3g_3r", .board_id_lo = 436, .board_id_hi = 436, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_fjw3g_3r_params, .create = sim_vx520_fjw3g_3r_create},
    {.name = "vx520_fjw10g", .board_id_lo = 661, .board_id_hi = 661, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_fjw10g_params, .create = sim_vx520_fjw10g_create},
    {.name = "vx520_pe", .board_id_lo = 482, .board_id_hi = 482, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_pe_params, .create = sim_vx520_pe_create},
    {.name = "vx520_pe", .board_id_lo = 0xFDFF, .board_id_hi = 0xFDFF, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_pe_params, .create = sim_vx520_pe_create},
    {.name = "vx520_pe", .board_id_lo = 0xFEFF, .board_id_hi = 0xFEFF, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_pe_params, .create = sim_vx520_pe_create},
    {.name = "vx520_2xfp", .board_id_lo = 417, .board_id_hi = 417, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_2xfp_params, .create = sim_vx520_2xfp_create},
    {.name = "vx520_2xfp", .board_id_lo = 551, .board_id_hi = 551, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_2xfp_params, .create = sim_vx520_2xfp_create},
    {.name = "vx520_bondmux", .board_id_lo = 389, .board_id_hi = 389, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_bondmux_params, .create = sim_vx520_bondmux_create},
    {.name = "vx520_bondmux", .board_id_lo = 444, .board_id_hi = 444, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_bondmux_params, .create = sim_vx520_bondmux_create},
    // The amplifier modules: found by name over their whole range, by board
    // id one row each.
    {.name = "vx520_edfa", .board_id_lo = 503, .board_id_hi = 669, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = true, .params = vx520_edfa_params, .create = sim_vx520_edfa_create},
    {.name = "vx520_edfa", .board_id_lo = 503, .board_id_hi = 503, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_edfa_params, .create = sim_vx520_edfa_create},
    {.name = "vx520_edfa", .board_id_lo = 593, .board_id_hi = 593, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_edfa_params, .create = sim_vx520_edfa_create},
    {.name = "vx520_edfa", .board_id_lo = 632, .board_id_hi = 632, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_edfa_params, .create = sim_vx520_edfa_create},
    {.name = "vx520_edfa", .board_id_lo = 660, .board_id_hi = 660, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_vg_edfa_params, .create = sim_vx520_edfa_create},
    {.name = "vx520_edfa", .board_id_lo = 665, .board_id_hi = 665, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_edfa_params, .create = sim_vx520_edfa_create},
    {.name = "vx520_edfa", .board_id_lo = 666, .board_id_hi = 666, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_vg_edfa_params, .create = sim_vx520_edfa_create},
    {.name = "vx520_edfa", .board_id_lo = 669, .board_id_hi = 669, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_edfa_params, .create = sim_vx520_edfa_create},
    {.name = "vx520_raman", .board_id_lo = 701, .board_id_hi = 701, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_raman_params, .create = sim_vx520_raman_create},
    {.name = "vx520_4sw_r", .board_id_lo = 463, .board_id_hi = 463, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_4sw_r_params, .create = sim_vx520_4sw_r_create},
    {.name = "vx520_os2", .board_id_lo = 585, .board_id_hi = 585, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_os2_params, .create = sim_vx520_os2_create},
    {.name = "vx520_osa", .board_id_lo = 586, .board_id_hi = 586, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_osa_params, .create = sim_vx520_osa_create},
    {.name = "vx520_voa", .board_id_lo = 681, .board_id_hi = 681, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_voa_params, .create = sim_vx520_voa_create},
    {.name = "vx520_voa", .board_id_lo = 683, .board_id_hi = 683, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_voa_params, .create = sim_vx520_voa_create},
    {.name = "vx520_osw", .board_id_lo = 623, .board_id_hi = 623, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_osw_params, .create = sim_vx520_osw_create},
    {.name = "vx520_osw", .board_id_lo = 644, .board_id_hi = 644, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_osw_params, .create = sim_vx520_osw_create},
    {.name = "rm", .board_id_lo = 0, .board_id_hi = 0xFFFF, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = true, .params = rm_params, .create = sim_rm_create},
    {.name = "vx520_nskyvkq", .board_id_lo = 545, .board_id_hi = 545, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = nskyvkq_params, .create = sim_vx520_nskyvkq_create},
    {.name = "vx520_rmyv", .board_id_lo = 375, .board_id_hi = 375, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = rmyv_gbe_params, .create = sim_vx520_rmyv_create},
    {.name = "vx520_rmyv", .board_id_lo = 418, .board_id_hi = 418, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = rmyv_gbe_params, .create = sim_vx520_rmyv_create},
    {.name = "vx520_rmyv", .board_id_lo = 376, .board_id_hi = 376, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = rmyv_fe_params, .create = sim_vx520_rmyv_create},
    {.name = "vx520_rmyv", .board_id_lo = 419, .board_id_hi = 419, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = rmyv_fe_params, .create = sim_vx520_rmyv_create},
    {.name = "vx520_rm_t1e1", .board_id_lo = 369, .board_id_hi = 371, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = rm_t1e1_params, .create = sim_vx520_rm_t1e1_create},
    {.name = "vx520_rm_t1e1", .board_id_lo = 427, .board_id_hi = 429, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = rm_t1e1_params, .create = sim_vx520_rm_t1e1_create},
    {.name = "vx520_rm_t1e1", .board_id_lo = 433, .board_id_hi = 435, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = rm_t1e1_params, .create = sim_vx520_rm_t1e1_create},
    {.name = "vx520_sw8fx", .board_id_lo = 663, .board_id_hi = 663, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_sw8fx_params, .create = sim_vx520_sw8fx_create},
    {.name = "vx520_hlrq4r", .board_id_lo = 671, .board_id_hi = 671, .revision_lo = 0, .revision_hi = 255,
     .by_name_only = false, .params = vx520_hlrq4r_params, .create = sim_vx520_hlrq4r_create},
    {.name = nullptr, .board_id_lo = 0, .board_id_hi = 0, .revision_lo = 0, .revision_hi = 0,
     .by_name_only = false, .params = nullptr, .create = nullptr},
};

namespace {

// A model named by a description is found by name; of a model with rows for
// several board ids, the row that holds the description's.
const sim_model_row *find_row(const sim_module_desc &d, std::string *error)
{
    const sim_model_row *first_named = nullptr;
    for (const sim_model_row *r = sim_model_catalogue; r->name; r++) {
        bool holds = d.board_id >= r->board_id_lo && d.board_id <= r->board_id_hi;
        if (d.model.empty()) {
            if (!r->by_name_only && holds)
                return r;
        } else if (d.model == r->name) {
            if (holds)
                return r;
            if (!first_named)
                first_named = r;
        }
    }
    if (first_named)
        return first_named;
    *error = d.model.empty() ? "board id " + std::to_string(d.board_id) + " has no model"
                             : "\"" + d.model + "\" is not a known model";
    return nullptr;
}

std::string range(uint32_t lo, uint32_t hi)
{
    return std::to_string(lo) + "-" + std::to_string(hi);
}

int check_params(const char *model, const sim_model_param *known, sim_params *given, std::string *error)
{
    for (const auto &[name, value] : *given) {
        const sim_model_param *p = known;
        while (p->name && name != p->name)
            p++;
        if (!p->name) {
            *error = "\"" + std::string(model) + "\" has no parameter \"" + name + "\"";
            return -1;
        }
        if (value < p->lo || value > p->hi) {
            *error = "\"" + name + "\" of \"" + model + "\" must be from " + range(p->lo, p->hi);
            return -1;
        }
    }
    for (const sim_model_param *p = known; p->name; p++)
        given->emplace(p->name, p->fallback);
    return 0;
}

}  // namespace

int sim_pluggable_check(sim_pluggable_desc *p, std::string *error)
{
    static constexpr struct {
        const char *name;
        const sim_model_param *params;
    } pluggables[] = {{"sfp", sim_sfp_params}, {"gbic", no_params}, {"xfp", sim_xfp_params}, {"qsfp", no_params}};
    for (const auto &row : pluggables)
        if (p->model == row.name)
            return check_params(row.name, row.params, &p->params, error);
    *error = "\"" + p->model + "\" is not a known pluggable model";
    return -1;
}

int sim_model_check(sim_module_desc *d, std::string *error)
{
    const sim_model_row *r = find_row(*d, error);
    if (!r)
        return d->model.empty() ? 1 : -1;
    if (d->board_id < r->board_id_lo || d->board_id > r->board_id_hi) {
        *error = "\"" + std::string(r->name) + "\" models board ids " + range(r->board_id_lo, r->board_id_hi) +
                 ", not " + std::to_string(d->board_id);
        return -1;
    }
    if (d->revision < r->revision_lo || d->revision > r->revision_hi) {
        *error = "\"" + std::string(r->name) + "\" models revisions " + range(r->revision_lo, r->revision_hi) +
                 ", not " + std::to_string(d->revision);
        return -1;
    }
    d->model = r->name;
    if (check_params(r->name, r->params, &d->params, error) != 0)
        return -1;
    for (sim_pluggable_desc &p : d->pluggables)
        if (sim_pluggable_check(&p, error) != 0)
            return -1;
    return 0;
}

std::unique_ptr<sim_module> sim_model_create(const sim_module_desc &d)
{
    std::string error;
    const sim_model_row *r = find_row(d, &error);
    if (!r)
        return nullptr;
    std::unique_ptr<sim_module> m = r->create(d);
    m->model = r->name;
    m->board_id = d.board_id;
    m->revision = d.revision;
    return d.pec ? sim_pec_front(std::move(m)) : std::move(m);
}
