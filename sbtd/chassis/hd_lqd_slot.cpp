// Link toggling of the carrier cards and their paged FPGA RAM.
#include "sbtd/chassis/hd_lqd_slot.h"
#include "sbtd/chassis/hd_lqd_sfp_slot.h"
#include "sbtd/chassis/toggle_members.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/xfl.h"
#include "sbtd/traps/traps.h"
#include "libhearth/byteorder.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// ---- pmem ----
constexpr uint32_t PMEM_GENERATION = 0;
// Stored big-endian in bytes 4 to 7, which is why the state below starts at 8. It is the
// software's copy of the down time, kept because the hardware value sits on another RAM page.
constexpr uint32_t PMEM_DOWN_TIME = 4;   // 4 bytes, µs
// The toggle state last reported by trap; link_toggle_state_trap compares the hardware with it.
constexpr uint32_t PMEM_STATE = 8;

// ---- card registers ----
constexpr uint32_t REG_MEMBERS = 84;     // bit p - 1 across the member registers
// Directly follows the five member registers 84 to 88, so a sixth member register would overwrite
// the cycle count.
constexpr uint32_t REG_CYCLES = 89;
// Offset of the low byte; the high byte follows at 111. Which time the pair holds depends on the
// selected page.
constexpr int32_t DOWN_TIME_OFFSET = 110;
constexpr int PAGE_TIMES = 0;            // 110/111: the up time
constexpr int PAGE_DOWN = 9;             // 110/111: the down time
constexpr int PAGES = 10;
constexpr uint32_t RAM_WINDOW = 128;     // RAM register r at I2C offset r + 128
constexpr uint32_t RAM_REGS = 128;

// ---- times and limits ----
constexpr int32_t GEN1_STEP = 1680;      // µs
constexpr int32_t GEN1_MAX = 428400;
constexpr int32_t GEN1_DEFAULT = 40320;
constexpr int32_t STEP = 1000;           // µs, generation 2 and the group
// Largest n for the two-byte rate. It is 0xFA00 and so fits the low and high byte fields.
constexpr int32_t N_MAX = 64000;
constexpr int32_t TIME_DEFAULT = 1000000;
constexpr int32_t TIME_MIN = 1000, TIME_MAX = 64000000;
constexpr int32_t CYCLES_MAX = 255;
// Action and status use the same numbers with opposite sense: 2 starts toggling as an action but
// reads as idle as a status, and 3 stops it but reads as running. The two pairs must not be
// interchanged.
constexpr int32_t ACTION_START = 2, ACTION_STOP = 3;
constexpr int32_t STATUS_IDLE = 2, STATUS_RUNNING = 3;
constexpr int TRAP_SEVERITY = 4;

// What differs between the card kinds.
struct toggle_card {
    // Highest port number accepted in a member list. It can be lower than the bits available: 36
    // ports use five registers, which hold 40 bits.
    int32_t port_limit;
    int member_regs;
    // Must stay below the 300 bytes of member_text, to leave room for the terminating zero.
    size_t text_max;        // characters of the member text
    const char *busy_text;
    bool xfp;               // mask lines one byte each
};

constexpr toggle_card sfp_card = {36, 5, 299, "Link Toggle is running, must be stopped to be able to add changes\n",
                                  false};
constexpr toggle_card xfp9_card = {9, 2, 199, "Link Toggle is running, must be stoped to be able to add changes\n",
                                   true};
constexpr toggle_card xfp8_card = {8, 1, 199, "Link Toggle is running, must be stoped to be able to add changes\n",
                                   true};

// A card without pmem counts as TOGGLE_GEN_NONE, so callers that refuse that generation may use
// pmem afterwards without testing it again.
uint8_t generation(element *e)
{
    return e->pmem ? static_cast<uint8_t>(getReg(e->pmem, PMEM_GENERATION)) : static_cast<uint8_t>(TOGGLE_GEN_NONE);
}

// Other get operations are answered with defaults and do not look at the card's registers.
bool reading_hardware(int get_op)
{
    return get_op == GET_OP_ADMIN || get_op == GET_OP_OPER;
}

int flush(element *e)
{
    return generic_reg_flush(e) == 0 ? 0 : -1;
}

// Tells whether toggling runs, and leaves an explanation in e->msg for a caller outside the poller
// thread. A state that cannot be read counts as not running.
int busy(element *e, const toggle_card &card)
{
    uint32_t state = 0;
    if (bitGet(e, SLOT_TOGGLE_STATE, 0, &state, GET_OP_ADMIN) != 0 || !state)
        return 0;
    if (!in_poller())
        sbprintf(&e->msg, "%s", card.busy_text);
    return 1;
}

// Reports the rounding to the user when the requested time is not a whole step. The poller has no
// user to tell, so nothing is written there.
void tell_actual(element *e, int32_t wanted, int32_t actual)
{
    if (actual != wanted && !in_poller())
        sbprintf(&e->msg, "Actual toggle rate was set to %d.\n", static_cast<int>(actual));
}

// One byte at an I2C offset of the card itself, on the backplane.
int card_byte(element *e, bool write, int32_t offset, uint8_t *b)
{
    if (!con_elem_is_already_open(e, CON_ID_FLUSH) && con_open(e, CON_ID_FLUSH) != 0)
        return -1;
    i2c_cmd c = {write ? I2C_F_WRITE : 0u, e->main_devid, offset, 1, TARGET_BACKPLANE, b};
    int moved = generic_i2c(e, &c);
    con_close();
    return moved == 1 ? 0 : -1;
}

// Selects the page, moves one byte through the window, and selects page 0 again whether or not the
// transfer worked. RAM register 5 is reached at I2C offset 133. Registers above 127 give -1
// without a transfer, since they would lie beyond the 8-bit offsets.
int ram_byte(element *e, int page, uint32_t reg, uint8_t *b, bool write)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    toggleRamPage(e, page);
    int rc = reg < RAM_REGS ? card_byte(e, write, static_cast<int32_t>(reg + RAM_WINDOW), b) : -1;
    // Page 0 has to be the resting page: get_up_rate reads the rate fields without selecting one,
    // and on another page they would mean something else.
    toggleRamPage(e, 0);
    return rc;
}

// ((MSB × 256 + LSB) + 1) × 1000 from the two fields, or fallback.
int32_t time_fields(element *e, int get_op, int32_t fallback)
{
    // For example MSB 3 and LSB 231 give 999, plus 1 is 1000 steps, or 1000000 µs. Both fields
    // must be readable, otherwise the fallback is used for the whole value.
    uint32_t lsb = 0, msb = 0;
    if (bitGet(e, SLOT_LSB_TOGGLE_RATE, 0, &lsb, get_op) != 0 || bitGet(e, SLOT_MSB_TOGGLE_RATE, 0, &msb, get_op) != 0)
        return fallback;
    return static_cast<int32_t>((msb * 256 + lsb + 1) * STEP);
}

// Inverse of time_fields, rounding down to a whole step: 2500 µs gives n = 1, which stands for
// 2000 µs. Anything under 2000 µs gives 0, the shortest time of 1000 µs, and values beyond the
// range end at N_MAX.
int32_t time_to_n(int32_t usec)
{
    int32_t n = usec / STEP - 1;
    return n < 0 ? 0 : n > N_MAX ? N_MAX : n;
}

// The toggle initialisation steps 1-3; the 449 card reads the down time
// first and keeps the state it finds.
int toggle_init(element *e, bool keep_state)
{
    // Toggling is stopped and the stop flushed before anything is read, so the state read below is
    // the one after the stop request.
    bitSet(e, SLOT_TOGGLE_ACTION, 0, 0, SET_OP_COMMIT);
    flush(e);
    uint32_t state = 0;
    if (keep_state) {
        // This branch stores the state it finds in pmem, so the next link_toggle_state_trap sees
        // no change and sends no trap for it. The other branch leaves PMEM_STATE as it was.
        hd_lqd_slot_read_hw_toggle_down_rate(e, DOWN_TIME_OFFSET);
        hd_lqd_slot_read_hw_toggle_state(e, &state);
        setReg(e->pmem, PMEM_STATE, state ? 1 : 0);
        return 0;
    }
    hd_lqd_slot_read_hw_toggle_state(e, &state);
    hd_lqd_slot_read_hw_toggle_down_rate(e, DOWN_TIME_OFFSET);
    return 0;
}

// ---- the group, parametrised by card kind ----

int get_cycles(element *e, int32_t *value, int get_op)
{
    if (!link_toggle_phase3(e))
        return CSL_NO_VALUE;
    *value = 0;
    if (reading_hardware(get_op))
        *value = static_cast<int32_t>(getReg(e->pout, REG_CYCLES));
    return 0;
}

// Shows the order the group's setters follow: the generation first, then SET_OP_SUPPORTED, which
// asks only whether the variable exists, then the running state, and hardware last. CSL_REFUSED
// means the card has no such group, CSL_REFUSED_NOW that toggling must be stopped first.
int set_cycles(element *e, int32_t value, int set_op, const toggle_card &card)
{
    if (!link_toggle_phase3(e))
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (busy(e, card))
        return CSL_REFUSED_NOW;
    // The count goes into one 8-bit register, hence the limit of 255.
    if (value < 0 || value > CYCLES_MAX) {
        sbmlog(LOG_ERR, nullptr, "LOC:%s Count out of range, should be 0-255\n", e->loc.text);
        return -1;
    }
    // Everything that can refuse the value has been tested by now; a check or cache operation must
    // not touch the register image.
    if (set_op == SET_OP_CHECK || set_op == SET_OP_CACHE)
        return 0;
    setReg(e->pout, REG_CYCLES, static_cast<uint32_t>(value));
    flush(e);
    return 0;
}

int get_up_rate(element *e, int32_t *value, int get_op)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "me->me.type==ELEMENT_SLOT");
    // The rate fields are read as they stand, which gives the up time because every page change in
    // this file ends on page 0.
    if (!link_toggle_phase3(e))
        return CSL_NO_VALUE;
    *value = reading_hardware(get_op) ? time_fields(e, get_op, TIME_DEFAULT) : TIME_DEFAULT;
    return 0;
}

int set_up_rate(element *e, int32_t value, int set_op, const toggle_card &card)
{
    if (!link_toggle_phase3(e))
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (set_op == SET_OP_CHECK && busy(e, card))
        return CSL_REFUSED_NOW;
    // The last argument selects the time: 0 is the up time, 1 the down time. Rounding and the
    // remaining operation handling are done there.
    return hd_lqd_slot_set_phase3_toggle_rate(e, value, set_op, 0);
}

// Answered from the pmem copy, because the rate fields show the up time while page 0 is selected.
// The copy is refreshed at toggle initialisation and after each committed down time.
int get_down_rate(element *e, int32_t *value, int get_op)
{
    if (!link_toggle_phase3(e))
        return CSL_NO_VALUE;
    *value = reading_hardware(get_op) ? static_cast<int32_t>(hd_lqd_slot_pmem_down_time(e)) : TIME_DEFAULT;
    return 0;
}

int set_down_rate(element *e, int32_t value, int set_op, const toggle_card &card)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "me->me.type==ELEMENT_SLOT");
    if (!link_toggle_phase3(e))
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (busy(e, card))
        return CSL_REFUSED_NOW;
    // Stops before the shared setter, so for the down time the message about the rounded rate
    // appears at commit and not at the check.
    if (set_op == SET_OP_CHECK || set_op == SET_OP_CACHE)
        return 0;
    hd_lqd_slot_set_phase3_toggle_rate(e, value, set_op, 1);
    return 0;
}

// The action is a command and not a stored setting, so it reads back as stop even while toggling
// runs; get_status gives the real state.
int get_action(element *e, int32_t *value, int)
{
    if (!link_toggle_phase3(e))
        return CSL_NO_VALUE;
    *value = ACTION_STOP;
    return 0;
}

int set_action(element *e, int32_t value, int set_op)
{
    if (!link_toggle_phase3(e))
        return CSL_REFUSED;
    // Relies on the numeric order of the set operations: everything below SET_OP_COMMIT is
    // accepted without looking at the value. The value is first examined at commit, where anything
    // but start or stop gives -1.
    if (set_op < SET_OP_COMMIT)
        return 0;
    if (value == ACTION_START)
        return bitSet(e, SLOT_TOGGLE_ACTION, 0, 1, set_op);
    if (value == ACTION_STOP)
        return bitSet(e, SLOT_TOGGLE_ACTION, 0, 0, set_op);
    return -1;
}

int get_status(element *e, int32_t *value, int get_op, const toggle_card &card)
{
    if (!link_toggle_phase3(e))
        return CSL_NO_VALUE;
    *value = STATUS_IDLE;
    if (reading_hardware(get_op) && busy(e, card))
        *value = STATUS_RUNNING;
    return 0;
}

// The member text hands its storage to the caller, who copies it; getters
// run on several RPC threads at once.
thread_local char member_text[300];

// Turns the member bits into a colon-separated list of interface indexes, the slot's own index
// plus the port number. The text stays valid only until the next call on the same thread, so the
// caller has to copy it before then.
int get_members(element *e, const char **text, int32_t *length, int get_op, const toggle_card &card)
{
    if (!link_toggle_phase3(e))
        return CSL_NO_VALUE;
    std::string out;
    if (reading_hardware(get_op)) {
        const uint32_t base = element_ifindex(e);
        for (int i = 0; i < card.member_regs; i++) {
            // Bit b of register i is port 8 × i + b + 1: bit 2 of the second register is port 11.
            uint32_t bits = getReg(e->pout, static_cast<int32_t>(REG_MEMBERS) + i);
            for (int b = 0; b < 8; b++) {
                if (!(bits & (1u << b)))
                    continue;
                std::string item = std::to_string(base + static_cast<uint32_t>(8 * i + b + 1));
                // The separator is counted as well, so a number is never cut in the middle. With
                // seven-digit indexes 36 ports take 252 digits and 35 colons, 287 characters,
                // which fits the limit of 299.
                if (out.size() + (out.empty() ? 0 : 1) + item.size() > card.text_max)
                    break;
                if (!out.empty())
                    out += ':';
                out += item;
            }
        }
    }
    // An empty membership is given as "0" and not as an empty string; operations that do not read
    // the hardware get the same text.
    if (out.empty())
        out = "0";
    snprintf(member_text, sizeof member_text, "%s", out.c_str());
    *text = member_text;
    *length = static_cast<int32_t>(strlen(member_text));
    return 0;
}

// Callback for toggle_members_parse; it only logs the rejected port.
void log_rejected_port(int32_t port, void *)
{
    sbmlog(LOG_ERR, nullptr, "port: %d is out of range", static_cast<int>(port));
}

int set_members(element *e, const char *text, int32_t length, int set_op, const toggle_card &card)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    if (!link_toggle_phase3(e))
        return CSL_REFUSED;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    // A missing or empty text is accepted without effect: the member registers keep their
    // contents. This comes before the running test, so it succeeds even while toggling.
    if (!text || length <= 0)
        return 0;
    if (busy(e, card))
        return CSL_REFUSED_NOW;
    if (set_op == SET_OP_CHECK || set_op == SET_OP_CACHE)
        return 0;
    uint8_t mask[TOGGLE_MEMBER_REGS];
    // Turns the text into one bit per port, in the layout get_members reads back. The port limit
    // comes from the card kind.
    toggle_members_parse(text, length, card.port_limit, mask, log_rejected_port, nullptr);
    if (card.xfp) {
        for (int i = 0; i < card.member_regs; i++)
            sbmlog(LOG_DEBUG, nullptr, "LOC:%s, reg_data[%d]=%x\n", e->loc.text, i, mask[i]);
    } else {
        sbmlog(LOG_DEBUG, nullptr, "LOC:%s reg_data[0]=%x,reg_data[1]=%x,reg_data[2]=%x,reg_data[3]=%x,reg_data[4]=%x\n",
               e->loc.text, mask[0], mask[1], mask[2], mask[3], mask[4]);
    }
    // Only the registers this card kind has are written: 84 and 85 on a 9-port card, 84 alone on
    // an 8-port one. One flush after the loop sends them together.
    for (int i = 0; i < card.member_regs; i++)
        setReg(e->pout, static_cast<int32_t>(REG_MEMBERS) + i, mask[i]);
    flush(e);
    return 0;
}

// Serves the fixed limits and the granularity. They too exist only on cards with the toggle group,
// so older cards answer CSL_NO_VALUE.
int const_value(element *e, int32_t *value, int32_t v)
{
    if (!link_toggle_phase3(e))
        return CSL_NO_VALUE;
    *value = v;
    return 0;
}

}  // namespace

// ---- generations -----------------------------------------------------------------------------

uint8_t hd_lqd_sfp_slot_generation(uint32_t v)
{
    switch (v) {
    case 0: case 26: case 27: case 42: case 58: case 255:
        return TOGGLE_GEN_NONE;
    case 59: case 106: case 107:
        return TOGGLE_GEN_1;
    case 109:
        return TOGGLE_GEN_2;
    default:
        return TOGGLE_GEN_GROUP;
    }
}

uint8_t hd_lqd_9xfp_slot_generation(uint32_t v)
{
    switch (v) {
    case 0: case 26: case 42: case 58: case 255:
        return TOGGLE_GEN_NONE;
    case 59:
        return TOGGLE_GEN_1;
    case 60:
        return TOGGLE_GEN_2;
    default:
        return TOGGLE_GEN_GROUP;
    }
}

uint8_t hd_lqd_sfp_cdr_slot_generation(uint32_t v)
{
    switch (v) {
    case 0: case 255:
        return TOGGLE_GEN_NONE;
    case 26: case 42:
        return TOGGLE_GEN_1;
    case 43: case 44: case 45:
        return TOGGLE_GEN_2;
    default:
        return TOGGLE_GEN_GROUP;
    }
}

uint8_t hd_lqd_8xfp_slot_generation(uint32_t v)
{
    switch (v) {
    case 0: case 255:
        return TOGGLE_GEN_NONE;
    case 26: case 27:
        return TOGGLE_GEN_1;
    case 28:
        return TOGGLE_GEN_2;
    default:
        return TOGGLE_GEN_GROUP;
    }
}

// The one table without generation 1. The versions are not ordered by ability either: 59 and 60
// are generation 2 while 61 has no toggling, so the cases cannot be replaced by a range
// comparison.
uint8_t hd_lqd_8g_fc_generation(uint32_t v)
{
    switch (v) {
    case 0: case 61: case 255:
        return TOGGLE_GEN_NONE;
    case 26: case 42: case 59: case 60:
        return TOGGLE_GEN_2;
    default:
        return TOGGLE_GEN_GROUP;
    }
}

// The gate of the whole group: getters answer CSL_NO_VALUE and setters CSL_REFUSED when it gives
// 0. The card must have its pmem by then. The test is a comparison, so the generation constants
// have to keep their order.
int link_toggle_phase3(element *e)
{
    if (!e->pmem) {
        sbmlog(LOG_DEBUG, nullptr, "%s(%d): LOC:%s No elem->pmem allocation!!!\n", "link_toggle_phase3", __LINE__,
               e->loc.text);
        SB_ASSERT_TEXT(e->pmem, "elem->pmem");
    }
    return getReg(e->pmem, PMEM_GENERATION) > TOGGLE_GEN_2 ? 1 : 0;
}

// Passes true, so the state found after the stop request is recorded in pmem; the initialisers of
// the other cards pass false.
int hd_lqd_sfp_slot_toggle_init(element *e)
{
    return toggle_init(e, true);
}

int hd_lqd_9xfp_slot_toggle_init(element *e)
{
    return toggle_init(e, false);
}

int hd_lqd_sfp_cdr_slot_toggle_init(element *e)
{
    return toggle_init(e, false);
}

int hd_lqd_8xfp_slot_toggle_init(element *e)
{
    return toggle_init(e, false);
}

int hd_lqd_8g_fc_toggle_init(element *e)
{
    return toggle_init(e, false);
}

int hd_lqd_10g_mr_slot_toggle_init(element *e)
{
    // This card has no version table, so the generation is fixed here. Without it
    // link_toggle_phase3 would not recognise the card and the group would be refused.
    setReg(e->pmem, PMEM_GENERATION, TOGGLE_GEN_GROUP);
    return toggle_init(e, false);
}

int hd_lqd_9qsfp_slot_toggle_init(element *e)
{
    setReg(e->pmem, PMEM_GENERATION, TOGGLE_GEN_GROUP);
    return toggle_init(e, false);
}

// ---- pages and FPGA RAM -------------------------------------------------------------------

void toggleRamPage(element *e, int page)
{
    if (page < 0 || page >= PAGES) {
        sbmlog(LOG_DEBUG, nullptr, "RAM page:%d is out of range\n", page);
        return;
    }
    bitSet(e, SLOT_PAGE_SELECT, 0, static_cast<uint32_t>(page), SET_OP_COMMIT);
    flush(e);
}

// Uses the SFP card's wording of the message; the test itself is the same for every card kind.
int toggleBusyCheck(element *e)
{
    return busy(e, sfp_card);
}

int hd_lqd_slot_ram_write_byte(element *e, int page, uint32_t reg, uint8_t value)
{
    return ram_byte(e, page, reg, &value, true);
}

int hd_lqd_slot_read_fpga_ram_byte(element *e, int page, uint32_t reg, uint8_t *value)
{
    return ram_byte(e, page, reg, value, false);
}

// The register is refreshed before the bit is read, so the answer comes from the card and not from
// an older image.
int hd_lqd_slot_read_hw_toggle_state(element *e, uint32_t *state)
{
    bitRegRefreshFunc(e, SLOT_TOGGLE_STATE, 0, 1);
    *state = 0;
    bitGet(e, SLOT_TOGGLE_STATE, 0, state, GET_OP_OPER);
    return 0;
}

// Copies the hardware down time into pmem. It reads the two bytes directly, low byte first: 99 and
// 0 give 100 steps, or 100000 µs. If fewer than two bytes arrive, pmem keeps its previous value
// and the answer is -1. Page 0 is selected again on every path.
int hd_lqd_slot_read_hw_toggle_down_rate(element *e, int32_t offset)
{
    toggleRamPage(e, PAGE_DOWN);
    uint8_t b[2] = {0, 0};
    int rc = -1;
    if (con_elem_is_already_open(e, CON_ID_FLUSH) || con_open(e, CON_ID_FLUSH) == 0) {
        i2c_cmd c = {0, e->main_devid, offset, 2, TARGET_BACKPLANE, b};
        if (generic_i2c(e, &c) == 2) {
            put_be32(e->pmem->bank + PMEM_DOWN_TIME, (static_cast<uint32_t>(b[1]) * 256 + b[0] + 1) * STEP);
            rc = 0;
        }
        con_close();
    }
    toggleRamPage(e, PAGE_TIMES);
    return rc;
}

uint32_t hd_lqd_slot_pmem_down_time(element *e)
{
    return e->pmem ? get_be32(e->pmem->bank + PMEM_DOWN_TIME) : 0;
}

// Rounds a time to whole milliseconds and, at commit, writes it as the up time (which 0) or the
// down time (any other value). A check only reports the rounding; the remaining operations return
// 0 without effect.
int hd_lqd_slot_set_phase3_toggle_rate(element *e, int32_t usec, int set_op, int which)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "me->me.type==ELEMENT_SLOT");
    // Also covers a card without pmem, so the write to the pmem bank further down needs no test of
    // its own.
    if (generation(e) == TOGGLE_GEN_NONE)
        return CSL_REFUSED;
    if (set_op != SET_OP_CHECK && set_op != SET_OP_COMMIT)
        return 0;
    const int32_t n = time_to_n(usec);
    // The value the hardware will really use: 1500700 µs gives n = 1499 and 1500000 µs.
    const int32_t actual = (n + 1) * STEP;
    tell_actual(e, usec, actual);
    if (set_op != SET_OP_COMMIT)
        return 0;
    // n = 1499 is 0x05DB, so the low field gets 0xDB and the high field 0x05.
    const uint32_t lsb = static_cast<uint32_t>(n) & 0xFF, msb = (static_cast<uint32_t>(n) >> 8) & 0xFF;
    if (which == 0) {
        toggleRamPage(e, PAGE_TIMES);
        bitSet(e, SLOT_LSB_TOGGLE_RATE, 0, lsb, SET_OP_COMMIT);
        int rc = bitSet(e, SLOT_MSB_TOGGLE_RATE, 0, msb, SET_OP_COMMIT);
        // The page is already 0; this second call is there for its flush, which sends the two rate
        // fields.
        toggleRamPage(e, PAGE_TIMES);
        return rc;
    }
    toggleRamPage(e, PAGE_DOWN);
    bitSet(e, SLOT_LSB_TOGGLE_RATE, 0, lsb, SET_OP_COMMIT);
    int rc = bitSet(e, SLOT_MSB_TOGGLE_RATE, 0, msb, SET_OP_COMMIT);
    // The fields must reach the card while page 9 is still selected. Leaving it to the flush
    // inside toggleRamPage would send them together with the page change, and they could land in
    // the up time.
    flush(e);
    // Stores the rounded time, not the requested one, so get_down_rate reports what the card uses.
    put_be32(e->pmem->bank + PMEM_DOWN_TIME, static_cast<uint32_t>(actual));
    toggleRamPage(e, PAGE_TIMES);
    return rc;
}

// ---- generation 1 and 2 ---------------------------------------------------------------------

int hd_lqd_slot_get_toggle_rate(element *e, int32_t *value, int get_op)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "me->me.type==ELEMENT_SLOT");
    const uint8_t gen = generation(e);
    if (gen == TOGGLE_GEN_NONE || gen == TOGGLE_GEN_GROUP)
        return CSL_NO_VALUE;
    if (gen == TOGGLE_GEN_1) {
        *value = GEN1_DEFAULT;
        uint32_t n = 0;
        // A register value of 23 gives 24 × 1680 = 40320 µs, the same as the default that stands
        // when the read fails.
        if (reading_hardware(get_op) && bitGet(e, SLOT_TOGGLE_RATE, 0, &n, get_op) == 0)
            *value = static_cast<int32_t>((n + 1) * GEN1_STEP);
        return 0;
    }
    *value = reading_hardware(get_op) ? time_fields(e, get_op, TIME_DEFAULT) : TIME_DEFAULT;
    return 0;
}

int hd_lqd_slot_set_toggle_rate(element *e, int32_t t, int set_op)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "me->me.type==ELEMENT_SLOT");
    const uint8_t gen = generation(e);
    if (gen == TOGGLE_GEN_NONE || gen == TOGGLE_GEN_GROUP)
        return CSL_REFUSED;
    if (set_op != SET_OP_CHECK && set_op != SET_OP_COMMIT)
        return 0;
    int32_t n, actual;
    if (gen == TOGGLE_GEN_1) {
        if (t < GEN1_STEP) {
            n = 0;
        } else if (t > GEN1_MAX) {
            // Beyond GEN1_MAX the register gets its highest value, 255, so the actual time is 256
            // steps or 430080 µs, slightly more than the constant.
            n = CYCLES_MAX;
        } else {
            const int32_t q = t / GEN1_STEP;
            // Rounds to the nearest step, with an exact half going down. 4000 µs is 2 steps and
            // 640 over, so n = 1 and 3360 µs; 5000 µs is 2 steps and 1640 over, so n = 2 and 5040
            // µs.
            n = t % GEN1_STEP <= GEN1_STEP / 2 ? q - 1 : q;
        }
        actual = (n + 1) * GEN1_STEP;
    } else {
        n = time_to_n(t);
        actual = (n + 1) * STEP;
    }
    tell_actual(e, t, actual);
    if (set_op != SET_OP_COMMIT)
        return 0;
    if (gen == TOGGLE_GEN_1)
        return bitSet(e, SLOT_TOGGLE_RATE, 0, static_cast<uint32_t>(n), SET_OP_COMMIT);
    // Generation 2 uses the same low and high fields as the group's up time, so time_fields
    // decodes both.
    bitSet(e, SLOT_LSB_TOGGLE_RATE, 0, static_cast<uint32_t>(n) & 0xFF, SET_OP_COMMIT);
    return bitSet(e, SLOT_MSB_TOGGLE_RATE, 0, (static_cast<uint32_t>(n) >> 8) & 0xFF, SET_OP_COMMIT);
}

// ---- the link-toggle group -----------------------------------------------------------------

int hd_lqd_slot_get_toggle_cycles(element *e, int32_t *value, int get_op)
{
    return get_cycles(e, value, get_op);
}

// The card kind supplies only the wording of the message here. The member functions are the ones
// where it also sets the register count and the port limit.
int hd_lqd_slot_set_toggle_cycles(element *e, int32_t value, int set_op)
{
    return set_cycles(e, value, set_op, sfp_card);
}

int hd_lqd_slot_get_toggle_up_rate(element *e, int32_t *value, int get_op)
{
    return get_up_rate(e, value, get_op);
}

int hd_lqd_slot_set_toggle_up_rate(element *e, int32_t value, int set_op)
{
    return set_up_rate(e, value, set_op, sfp_card);
}

int hd_lqd_slot_get_toggle_down_rate(element *e, int32_t *value, int get_op)
{
    return get_down_rate(e, value, get_op);
}

int hd_lqd_slot_set_toggle_down_rate(element *e, int32_t value, int set_op)
{
    return set_down_rate(e, value, set_op, sfp_card);
}

int hd_lqd_slot_get_toggle_action(element *e, int32_t *value, int get_op)
{
    return get_action(e, value, get_op);
}

int hd_lqd_slot_set_toggle_action(element *e, int32_t value, int set_op)
{
    return set_action(e, value, set_op);
}

int hd_lqd_slot_get_toggle_status(element *e, int32_t *value, int get_op)
{
    return get_status(e, value, get_op, sfp_card);
}

int hd_lqd_slot_get_toggle_members(element *e, const char **text, int32_t *length, int get_op)
{
    return get_members(e, text, length, get_op, sfp_card);
}

int hd_lqd_slot_set_toggle_members(element *e, const char *text, int32_t length, int set_op)
{
    return set_members(e, text, length, set_op, sfp_card);
}

int hd_lqd_slot_get_toggle_cycles_min(element *e, int32_t *value, int)
{
    return const_value(e, value, 0);
}

// The same constant that set_cycles checks against, so the advertised limit and the enforced one
// cannot drift apart.
int hd_lqd_slot_get_toggle_cycles_max(element *e, int32_t *value, int)
{
    return const_value(e, value, CYCLES_MAX);
}

int hd_lqd_slot_get_toggle_granularity(element *e, int32_t *value, int)
{
    return const_value(e, value, STEP);
}

int hd_lqd_slot_get_toggle_up_rate_min(element *e, int32_t *value, int)
{
    return const_value(e, value, TIME_MIN);
}

// Advertised limit only: the rate setter does not refuse a larger time but shortens it to at most
// 64001000 µs, from N_MAX.
int hd_lqd_slot_get_toggle_up_rate_max(element *e, int32_t *value, int)
{
    return const_value(e, value, TIME_MAX);
}

int hd_lqd_slot_get_toggle_down_rate_min(element *e, int32_t *value, int)
{
    return const_value(e, value, TIME_MIN);
}

int hd_lqd_slot_get_toggle_down_rate_max(element *e, int32_t *value, int)
{
    return const_value(e, value, TIME_MAX);
}

// ---- XFP variants ---------------------------------------------------------------------------

int hd_lqd_9xfp_slot_get_toggle_action(element *e, int32_t *value, int get_op)
{
    return get_action(e, value, get_op);
}

int hd_lqd_9xfp_slot_get_toggle_down_rate(element *e, int32_t *value, int get_op)
{
    return get_down_rate(e, value, get_op);
}

int hd_lqd_9xfp_slot_get_toggle_cycles(element *e, int32_t *value, int get_op)
{
    return get_cycles(e, value, get_op);
}

int hd_lqd_9xfp_slot_get_toggle_status(element *e, int32_t *value, int get_op)
{
    return get_status(e, value, get_op, xfp9_card);
}

int hd_lqd_9xfp_slot_get_toggle_up_rate(element *e, int32_t *value, int get_op)
{
    return get_up_rate(e, value, get_op);
}

// The member functions of both XFP cards go through the shared pair below, which takes the card's
// size as arguments; only the 9-port card's numbers are passed here.
int hd_lqd_9xfp_slot_get_toggle_members(element *e, const char **text, int32_t *length, int get_op)
{
    return hd_lqd_xfp_slot_get_toggle_members(e, text, length, get_op, xfp9_card.member_regs);
}

int hd_lqd_9xfp_slot_set_toggle_cycles(element *e, int32_t value, int set_op)
{
    return set_cycles(e, value, set_op, xfp9_card);
}

int hd_lqd_9xfp_slot_set_toggle_action(element *e, int32_t value, int set_op)
{
    return set_action(e, value, set_op);
}

int hd_lqd_9xfp_slot_set_toggle_down_rate(element *e, int32_t value, int set_op)
{
    return set_down_rate(e, value, set_op, xfp9_card);
}

int hd_lqd_9xfp_slot_set_toggle_up_rate(element *e, int32_t value, int set_op)
{
    return set_up_rate(e, value, set_op, xfp9_card);
}

int hd_lqd_9xfp_slot_set_toggle_members(element *e, const char *text, int32_t length, int set_op)
{
    return hd_lqd_xfp_slot_set_toggle_members(e, text, length, set_op, xfp9_card.port_limit, xfp9_card.member_regs);
}

int hd_lqd_8xfp_slot_get_toggle_members(element *e, const char **text, int32_t *length, int get_op)
{
    return hd_lqd_xfp_slot_get_toggle_members(e, text, length, get_op, xfp8_card.member_regs);
}

int hd_lqd_8xfp_slot_set_toggle_members(element *e, const char *text, int32_t length, int set_op)
{
    return hd_lqd_xfp_slot_set_toggle_members(e, text, length, set_op, xfp8_card.port_limit, xfp8_card.member_regs);
}

// Works on a copy of the 9-port record, so the message text, the 199-character limit and the
// logging style are common to the XFP cards and only the sizes change.
int hd_lqd_xfp_slot_set_toggle_members(element *e, const char *text, int32_t length, int set_op, int32_t port_limit,
                                       int member_regs)
{
    toggle_card card = xfp9_card;
    card.port_limit = port_limit;
    // Held to 1 to 5 registers: a larger count would run past register 88 into the cycle count.
    card.member_regs = member_regs < 1 ? 1 : member_regs > 5 ? 5 : member_regs;
    return set_members(e, text, length, set_op, card);
}

int hd_lqd_xfp_slot_get_toggle_members(element *e, const char **text, int32_t *length, int get_op, int member_regs)
{
    toggle_card card = xfp9_card;
    card.member_regs = member_regs < 1 ? 1 : member_regs > 5 ? 5 : member_regs;
    return get_members(e, text, length, get_op, card);
}

// ---- trap, polls, paged register debugging -----------------------------------------------------

int link_toggle_state_trap(element *e)
{
    uint32_t state = 0;
    bitGet(e, SLOT_TOGGLE_STATE, 0, &state, GET_OP_OPER);
    if (state == getReg(e->pmem, PMEM_STATE))
        return 0;
    if (state == 1)
        toggle_group_start_trap(TRAP_SEVERITY, e);
    else
        toggle_group_stop_trap(TRAP_SEVERITY, e);
    // Recorded after the trap, so the next poll with an unchanged state returns early.
    setReg(e->pmem, PMEM_STATE, state);
    return 0;
}

// The poll of the cards with an ADC: voltage scan at 3.3 V full scale, a firmware loader step
// while a loader is attached, the toggle trap, then the default poll, whose answer is the only one
// returned.
int hd_lqd_slot_type2_poll(element *e)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    hd_lqd_sfp_slot_scan_voltage_monitor(e, 3.3f);
    if (e->loader)
        xf_l_poll(e);
    if (link_toggle_phase3(e))
        link_toggle_state_trap(e);
    return default_slot_poll(e);
}

// Same sequence as the type 2 poll without the voltage scan.
int hd_lqd_9xfp_slot_poll(element *e)
{
    if (e->loader)
        xf_l_poll(e);
    if (link_toggle_phase3(e))
        link_toggle_state_trap(e);
    return default_slot_poll(e);
}

// Debug read of the paged RAM. In bank 1 the request's dev field is the page, 1 to 9, and value is
// the number of registers to read from reg onwards. Page 0 and other banks go to the generic
// function. The bytes appear only in the debug log; the request is not changed.
int hd_lqd_slot_multi_pages_fpga_get_reg(element *e, reg_request *r)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    if (r->bank != 1 || r->dev == 0)
        return hd_lqd_slot_get_reg(e, r);
    if (r->dev >= PAGES) {
        sbmlog(LOG_DEBUG, nullptr, "Can't read from RAM, Page num is out of range\n");
        return 0;
    }
    if (r->value < 1)
        return 0;
    for (uint32_t i = 0; i < r->value; i++) {
        uint32_t reg = r->reg + i;
        // Tested for each register, so a range that runs over the end is read as far as it goes:
        // four registers from 126 log 126 and 127, then the call ends with -1.
        if (reg >= RAM_REGS) {
            sbmlog(LOG_DEBUG, nullptr, "Address:%x is out of range\n", static_cast<unsigned>(reg));
            return -1;
        }
        uint8_t b = 0;
        // A failed byte is logged and the loop goes on with the next one. Every byte selects its
        // page and returns to page 0, so a long range costs several bus transfers per register.
        if (hd_lqd_slot_read_fpga_ram_byte(e, static_cast<int>(r->dev), reg, &b) == 0)
            sbmlog(LOG_DEBUG, nullptr, "Reg:%x, Data:%x\n", static_cast<unsigned>(reg), static_cast<unsigned>(b));
        else
            sbmlog(LOG_DEBUG, nullptr, "Can't read addr:%x from RAM\n", static_cast<unsigned>(reg));
    }
    return 0;
}

// Writes one register, unlike the read, which takes a range: here value is the data, of which the
// low byte is used. The paged branch answers 0 in every case, and the outcome is found in the
// debug log.
int hd_lqd_slot_multi_pages_fpga_set_reg(element *e, reg_request *r)
{
    SB_ASSERT_TEXT(e->type == ELEMENT_SLOT, "elem->type==ELEMENT_SLOT");
    if (r->bank != 1 || r->dev == 0)
        return hd_lqd_slot_set_reg(e, r);
    if (r->dev >= PAGES) {
        sbmlog(LOG_DEBUG, nullptr, "Can't write to RAM, Page num is out of range\n");
        return 0;
    }
    // The RAM window holds registers 0-127: nothing is written past it.
    if (r->reg >= RAM_REGS) {
        sbmlog(LOG_DEBUG, nullptr, "Address:%x is out of range\n", static_cast<unsigned>(r->reg));
        return 0;
    }
    if (hd_lqd_slot_ram_write_byte(e, static_cast<int>(r->dev), r->reg, static_cast<uint8_t>(r->value & 0xFF)) == 0)
        sbmlog(LOG_DEBUG, nullptr, "Writing %x to Reg:%x in Loc:%s OK\n", static_cast<unsigned>(r->value & 0xFF),
               static_cast<unsigned>(r->reg & 0xFF), e->loc.text);
    else
        sbmlog(LOG_DEBUG, nullptr, "Can't write to RAM addr:%x\n", static_cast<unsigned>(r->reg));
    return 0;
}
