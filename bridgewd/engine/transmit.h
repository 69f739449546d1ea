// Spanning-tree engine: BPDU frames, the port transmit machine, the copying
// of a received BPDU into its port, and the test-mode BPDU settings.
#pragma once

#include "bridgewd/engine/statmch.h"
#include "bridgewd/engine/vector.h"

#include <cstddef>
#include <cstdint>

struct stp_port;
struct stpm;

// Frame offsets.
constexpr int BPDU_DST = 0;
constexpr int BPDU_SRC = 6;
constexpr int BPDU_LEN8023 = 12;
constexpr int BPDU_DSAP = 14;
constexpr int BPDU_SSAP = 15;
constexpr int BPDU_LLC = 16;
constexpr int BPDU_PROTOCOL = 17;
constexpr int BPDU_VERSION = 19;
constexpr int BPDU_TYPE = 20;
constexpr int BPDU_FLAGS = 21;
constexpr int BPDU_VECTOR = 22;
constexpr int BPDU_MESSAGE_AGE = 44;
constexpr int BPDU_MAX_AGE = 46;
constexpr int BPDU_HELLO_TIME = 48;
constexpr int BPDU_FORWARD_DELAY = 50;
constexpr int BPDU_VER1_LEN = 52;
constexpr int BPDU_TX_SEQUENCE = 53;

// 802.3 length field values.
constexpr uint16_t BPDU_CONFIG_LEN8023 = 38;
constexpr uint16_t BPDU_TCN_LEN8023 = 7;
constexpr uint16_t BPDU_RSTP_LEN8023 = 39;

constexpr uint8_t BPDU_L_SAP = 0x42;
constexpr uint8_t LLC_UI = 0x03;

// Protocol versions.
constexpr uint8_t BPDU_VERSION_STP = 0;
constexpr uint8_t BPDU_VERSION_RSTP = 2;

// Flag bits.
constexpr uint8_t TOPOLOGY_CHANGE_BIT = 0x01;
constexpr uint8_t PROPOSAL_BIT = 0x02;
constexpr uint8_t PORT_ROLE_OFFS = 2;
constexpr uint8_t PORT_ROLE_MASK = 0x0c;
constexpr uint8_t LEARN_BIT = 0x10;
constexpr uint8_t FORWARD_BIT = 0x20;
constexpr uint8_t AGREEMENT_BIT = 0x40;
constexpr uint8_t TOPOLOGY_CHANGE_ACK_BIT = 0x80;

// Offsets from the 802.3 length field, as a received BPDU is handed in.
constexpr int RX_VERSION = BPDU_VERSION - BPDU_LEN8023;
constexpr int RX_TYPE = BPDU_TYPE - BPDU_LEN8023;
constexpr int RX_FLAGS = BPDU_FLAGS - BPDU_LEN8023;
constexpr int RX_VECTOR = BPDU_VECTOR - BPDU_LEN8023;
constexpr int RX_MESSAGE_AGE = BPDU_MESSAGE_AGE - BPDU_LEN8023;
constexpr int RX_MAX_AGE = BPDU_MAX_AGE - BPDU_LEN8023;
constexpr int RX_HELLO_TIME = BPDU_HELLO_TIME - BPDU_LEN8023;
constexpr int RX_FORWARD_DELAY = BPDU_FORWARD_DELAY - BPDU_LEN8023;
// Bytes a received BPDU needs, from the length field on.
constexpr size_t RX_TCN_MIN_LEN = RX_TYPE + 1;
constexpr size_t RX_CONFIG_MIN_LEN = RX_FORWARD_DELAY + 2;

// Frames at most this many per second (txCount).
constexpr uint32_t STP_TX_HOLD_COUNT = 3;

// Build and send one BPDU for the machine's port: the result of tx_bpdu,
// 1 for a non-STP port, STP_Nothing_To_Do when skip_tx dropped it.
int STP_transmit_config(state_mach *m);
int STP_transmit_tcn(state_mach *m);
int STP_transmit_rstp(state_mach *m);

// One test BPDU: TCN for type 1, configuration for 2, RSTP otherwise.
int STP_transmit_dbg_sttx(int type, state_mach *m);

// Stores a received BPDU (from its 802.3 length field on, len bytes) in the
// port.  A BPDU too short for its type is logged and dropped whole.
void STP_info_rx_bpdu(stp_port *port, const uint8_t *bpdu, size_t len);

// Test mode: each acts on the instance's ports in the bitmap and returns 0.
int STP_stpm_dbg_stt_set_rpc(stpm *this_, uint32_t value, const port_bitmap *ports);
int STP_stpm_dbg_stt_set_port_id(stpm *this_, uint32_t value, const port_bitmap *ports);
int STP_stpm_dbg_stt_set_message_age(stpm *this_, uint32_t value, const port_bitmap *ports);
int STP_stpm_dbg_stt_set_max_age(stpm *this_, uint32_t value, const port_bitmap *ports);
int STP_stpm_dbg_stt_set_hellot(stpm *this_, uint32_t value, const port_bitmap *ports);
int STP_stpm_dbg_stt_set_fd(stpm *this_, uint32_t value, const port_bitmap *ports);
int STP_stpm_dbg_stt_set_role(stpm *this_, uint32_t value, const port_bitmap *ports);
int STP_stpm_dbg_stt_set_bit(stpm *this_, uint32_t value, uint32_t bit, const port_bitmap *ports);
int STP_stpm_dbg_stt_set_brid(stpm *this_, int which, const bridge_id *br_id,
                              const port_bitmap *ports);
// Not supported: logs and returns -1.
int STP_stpm_dbg_stt_set_flags(stpm *this_, uint32_t value, const port_bitmap *ports);
// One test BPDU of `type` on every selected port.  Returns 0.
int STP_stpm_dbg_sttx(stpm *this_, int type, const port_bitmap *ports);
