// The XSVF player of the "fpga" command: it programs a device on the
// management card's JTAG chain through four pins of the processor's own I/O
// port.  The pins are reached through a port accessor, so that tests and the
// fuzz target put a TAP model where the processor's registers would be.
#pragma once

#include <cstdint>

// Port registers, as offsets into the processor's internal memory map.
constexpr uint32_t JTAG_REG_DIR = 0xAB8;   // direction: 1 output
constexpr uint32_t JTAG_REG_PAR = 0xABC;   // pin assignment: 0 general-purpose
constexpr uint32_t JTAG_REG_ODR = 0xAC0;   // open drain
constexpr uint32_t JTAG_REG_DATA = 0xAC4;  // pin levels

// The pins, as bits of the data register (and of the other three).
constexpr uint32_t JTAG_TDI = 0x1;
constexpr uint32_t JTAG_TDO = 0x2;  // the one input
constexpr uint32_t JTAG_TMS = 0x4;
constexpr uint32_t JTAG_TCK = 0x8;
constexpr uint32_t JTAG_PINS = JTAG_TDI | JTAG_TDO | JTAG_TMS | JTAG_TCK;

// TAP states, numbered as the format numbers them.
enum xsvf_tap_state : uint8_t {
    XTAP_RESET = 0,
    XTAP_RUNTEST = 1,
    XTAP_SELECTDR = 2,
    XTAP_CAPTUREDR = 3,
    XTAP_SHIFTDR = 4,
    XTAP_EXIT1DR = 5,
    XTAP_PAUSEDR = 6,
    XTAP_EXIT2DR = 7,
    XTAP_UPDATEDR = 8,
    XTAP_SELECTIR = 9,
    XTAP_CAPTUREIR = 10,
    XTAP_SHIFTIR = 11,
    XTAP_EXIT1IR = 12,
    XTAP_PAUSEIR = 13,
    XTAP_EXIT2IR = 14,
    XTAP_UPDATEIR = 15,
};

// Why a run ended.  1, 7 and 8 are this player's own: the input ended (or
// could not be read) before XCOMPLETE, a run went past its limits, and no
// memory for the player's state.
enum xsvf_error : int {
    XSVF_ERROR_NONE = 0,
    XSVF_ERROR_INPUT = 1,
    XSVF_ERROR_TDOMISMATCH = 2,
    XSVF_ERROR_MAXRETRIES = 3,
    XSVF_ERROR_ILLEGALCMD = 4,
    XSVF_ERROR_ILLEGALSTATE = 5,
    XSVF_ERROR_DATAOVERFLOW = 6,
    XSVF_ERROR_LIMIT = 7,
    XSVF_ERROR_NOMEM = 8,
};

// Longest bit vector of the format, in bytes.
constexpr uint32_t XSVF_VECTOR_MAX = 7000;

// Reads and writes one 32-bit port register at an offset of the internal
// memory map, as a number (the accessor minds the byte order).
struct jtag_port {
    uint32_t (*read)(void *ctx, uint32_t offset);
    void (*write)(void *ctx, uint32_t offset, uint32_t value);
    void *ctx;
};

// The port "fpga" drives from now on; none puts back the processor's own,
// big-endian words of the get_immr() window.
void jtag_use_port(const jtag_port *port);

// Where the player reads its bytes: 0 and the byte, or -1 when there are no
// more (any message already printed).
struct xsvf_source {
    int (*read)(void *ctx, uint8_t *byte);
    void *ctx;
};

// Bounds for input nobody vouches for (the fuzz target); 0 is no bound.
struct xsvf_limits {
    uint32_t wait_us;     // longest single wait, in TCK cycles
    uint64_t tck_cycles;  // TCK cycles of a whole run, then XSVF_ERROR_LIMIT
};

// Resets the TAP and plays commands from src until XCOMPLETE, an error or
// the end of the input; the pins must be set up.  limits may be none.
// Answers an xsvf_error (XSVF_ERROR_NONE after XCOMPLETE).
int xsvf_play(const jtag_port *port, const xsvf_source *src, const xsvf_limits *limits);

// The "fpga" command: fpga [-v level] file.xsvf[.gz].  Answers 0, or -1
// after the usage lines.
int program_fpga(int argc, char **argv);
