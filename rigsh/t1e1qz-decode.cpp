// The T1/E1 converter's register file, field by field: one table of rows
// per location, a row a header or a bit field and how to show it.
#include "rigsh/t1e1qz.h"

#include <cstddef>
#include <cstdio>

namespace {

// Picks the branch of qz_print_row that turns a field's bits into text. The two header kinds are
// dealt with before its switch; a new kind without a case there prints an empty value.
enum qz_show : uint8_t {
    QZ_HEADER,       // "== reg N ==", or the row's own text
    QZ_HEADER_BYTE,  // "== reg N ==(xx)"
    QZ_N,            // decimal
    QZ_HEX,          // two hex digits
    QZ_E,            // enable/disable
    QZ_ED,           // enabled/disabled
    QZ_OO,           // on/off
    QZ_HAUL,         // short/long haul
    QZ_TERM,         // 120/100
    QZ_MDI,          // mdi/mdix
    QZ_DUAL,         // dual/single
    QZ_CO,           // co/cpe
    QZ_T1E1,         // e1/t1
    QZ_ERR_SEL,      // PRBS, else the line's error count
    QZ_ENCODING,     // ami, else the line's code
    QZ_SW_ENCODING,  // the encoding switch's two bits
    QZ_FO_LINK,      // the active trunk
    QZ_RM,           // a remote module's state
    QZ_CARD,
    QZ_BANK,
    QZ_LED,
    QZ_GAIN,
    QZ_BUILD_OUT,
    QZ_DATA,
    QZ_MODE,
};

// A field: bits shift .. shift + width - 1 of register reg.  In a header
// row the label, when given, replaces "== reg N ==".
struct qz_row {
    // May be null in a header row only; a field row's label goes straight into a format string.
    const char *label;
    // Counted from the base handed to the printing functions. Tables that are printed with base 0
    // hold the real register numbers, the shared blocks hold 0 and 1.
    uint16_t reg;
    // Registers are single bytes, so shift + width must not exceed 8.
    uint8_t shift;
    // Not used in header rows.
    uint8_t width;
    qz_show show;
};

// Columns to which labels are padded. The remote listing needs the wider one: "rem_rj1_admin_"
// with "override_enable:" is already 30 characters, and a label that fills its column would run
// into the value.
constexpr int QZ_LABEL_WIDTH = 28;
constexpr int QZ_REM_LABEL_WIDTH = 32;
constexpr uint32_t QZ_REG_DIP1 = 199;
// Bit 1 of register 199, the same bit that the sw1_t1_or_e1 row shows. It decides the wording of
// the T1/E1 dependent fields in every listing.
constexpr uint8_t QZ_DIP1_E1 = 0x02;

// Indexed by a two-bit field, so four names cover every value.
const char *const QZ_CARD_NAMES[] = {"co", "cpe-a", "cpe-b", "cpe-b"};  // 3 is CPE-B's select code
// Five names for a three-bit field: 5 to 7 come out as "5:invalid" and so on through name_of.
const char *const QZ_BANK_NAMES[] = {"sfp2", "sfp3", "spi", "epr", "regs"};
const char *const QZ_LED_NAMES[] = {"invalid-0", "green", "orange", "off"};
const char *const QZ_GAIN_NAMES[] = {"none", "20dB", "26dB", "32dB"};
// The E1 and T1 names share one three-bit field and must both have eight entries in value order.
// Value 1 is "120-normal" for E1 but "133-266" for T1.
const char *const QZ_E1_BUILD_OUT[] = {"75-normal", "120-normal", "2:invalid", "3:invalid",
                                       "75-high",   "120-high",   "6:invalid", "7:invalid"};
const char *const QZ_T1_BUILD_OUT[] = {"0-133",   "133-266",   "266-399",   "399-533",
                                       "533-655", "5:invalid", "6:invalid", "7:invalid"};
const char *const QZ_DATA_NAMES[] = {"normal", "all 1's", "alternate", "PRBS"};
const char *const QZ_MODE_NAMES[] = {"repeater", "dual converter", "redundant", "unused/invalid"};

// Takes the array by reference, so the count follows the table and a plain pointer does not
// compile.
template <size_t N>
constexpr int count_of(const char *const (&)[N])
{
    return static_cast<int>(N);
}

// LOC 0, the slot.
const qz_row QZ_SLOT_ROWS[] = {
    {nullptr, 0, 0, 8, QZ_HEADER_BYTE},
    {"card_select:", 0, 6, 2, QZ_CARD},
    {"mem_bank_select:", 0, 3, 3, QZ_BANK},
    {"loader_enable:", 0, 2, 1, QZ_ED},
    {"pem_59_enable:", 0, 1, 1, QZ_ED},
    {"pem_58_enable:", 0, 0, 1, QZ_ED},
    {nullptr, 64, 0, 0, QZ_HEADER},
    {"id_code_1", 64, 0, 8, QZ_N},
    {"id_code_2", 65, 0, 8, QZ_N},
    {nullptr, 197, 0, 0, QZ_HEADER},
    {"fo_select_link_enable:", 197, 7, 1, QZ_N},
    {"set_fo_select_link:", 197, 5, 2, QZ_N},
    {"set_blink_all:", 197, 4, 1, QZ_N},
    {"lin_enable:", 197, 1, 1, QZ_N},
    {"override_enable:", 197, 0, 1, QZ_N},
    {nullptr, 198, 0, 0, QZ_HEADER},
    {"get_fo_select_link:", 198, 5, 2, QZ_FO_LINK},
    {"get_blink_all:", 198, 4, 1, QZ_N},
    {"get_lin_enable:", 198, 1, 1, QZ_N},
    {nullptr, 207, 0, 0, QZ_HEADER},
    {"sfp3/CPE-B rem slot co:", 207, 7, 1, QZ_N},
    {"sfp2/CPE-A rem slot co:", 207, 6, 1, QZ_N},
    {"sfp3/CPE-B clr rm ctr:", 207, 5, 1, QZ_N},
    {"sfp2/CPE-A clr rm ctr:", 207, 4, 1, QZ_N},
    {"sfp3/CPE-B last gasp:", 207, 3, 1, QZ_OO},
    {"sfp2/CPE-A last gasp:", 207, 2, 1, QZ_OO},
    {"sfp3/CPE-B RM:", 207, 1, 1, QZ_RM},
    {"sfp2/CPE-A RM:", 207, 0, 1, QZ_RM},
    {nullptr, 251, 0, 0, QZ_HEADER},
    {"hw_configured:", 251, 7, 1, QZ_N},
    {"sw_unused:", 251, 4, 3, QZ_N},
    {"hw_unused:", 251, 0, 4, QZ_N},
    {"== reg 253-255 ==", 253, 0, 0, QZ_HEADER},
    {"slot(0-based):", 253, 0, 8, QZ_N},
    {"alignment:", 254, 0, 8, QZ_HEX},
    {"version:", 255, 0, 8, QZ_HEX},
};

// A copper port's line settings: the first register (gain and the like)
// and the second (flags), at reg 0 and 1 of the block.
const qz_row QZ_LINE_ROWS[] = {
    {nullptr, 0, 0, 0, QZ_HEADER},
    {"gain:", 0, 6, 2, QZ_GAIN},
    {"short_haul:", 0, 5, 1, QZ_HAUL},
    {"line_build_out:", 0, 2, 3, QZ_BUILD_OUT},
    {"data_select:", 0, 0, 2, QZ_DATA},
    {nullptr, 1, 0, 0, QZ_HEADER},
    {"override_enable:", 1, 7, 1, QZ_E},
    {"err_ctr_update:", 1, 6, 1, QZ_N},
    {"err_ctr_reg_sel:", 1, 5, 1, QZ_ERR_SEL},
    {"encoding:", 1, 4, 1, QZ_ENCODING},
    {"termination:", 1, 3, 1, QZ_TERM},
    {"mdi:", 1, 2, 1, QZ_MDI},
    {"mdi_wr_req:", 1, 1, 1, QZ_OO},
    {"local_lpbk_en:", 1, 0, 1, QZ_E},
};

// A copper port's status (LOC 1 and 4), at reg 0 of the block.
const qz_row QZ_RJ_STATUS_ROWS[] = {
    {nullptr, 0, 0, 0, QZ_HEADER},
    {"cpe_force_tx_disable:", 0, 6, 1, QZ_N},
    {"force_tx_disable:", 0, 5, 1, QZ_N},
    {"sd:", 0, 3, 1, QZ_N},
    {"link:", 0, 1, 1, QZ_N},
};

// The copper ports' shared registers, by port: rj1, rj4.
struct qz_rj {
    // Put before the labels of the status, transmit-disable and loss rows, which are the same for
    // both ports.
    const char *prefix;
    // The admin and oper prefixes tell apart two printings of the same QZ_LINE_ROWS.
    const char *admin;
    const char *oper;
    // Base for QZ_RJ_STATUS_ROWS.
    uint16_t status_reg;
    // This port's bit in register 72, which both ports share.
    uint8_t tx_disable_bit;
    // Lowest bit of this port's two-bit field in register 137: bits 0-1 for rj1, bits 4-5 for rj4.
    uint8_t los_shift;
    // First of two consecutive registers: 208 and 209 for rj1, 210 and 211 for rj4. The oper pairs
    // follow at 212 and 214.
    uint16_t admin_reg;
    uint16_t oper_reg;
};
// Index 0 is shown as location 1 and index 1 as location 4; t1e1qz_decode relies on this order.
const qz_rj QZ_RJ[] = {
    {"rj1_", "rj1_admin_", "rj1_oper_", 26, 2, 0, 208, 212},
    {"rj4_", "rj4_admin_", "rj4_oper_", 27, 3, 4, 210, 214},
};

// Register numbers here are absolute. A row reads its own register whatever header stands above
// it: the second override row reads 24 again although it is listed under 202.
const qz_row QZ_SFP2_ROWS[] = {
    {nullptr, 24, 0, 0, QZ_HEADER},
    {"sfp2_override_enable:", 24, 7, 1, QZ_N},
    {"sfp2_force_tx_disable:", 24, 5, 1, QZ_N},
    {"sfp2_tx_fail:", 24, 4, 1, QZ_N},
    {"sfp2_sd:", 24, 3, 1, QZ_N},
    {"sfp2_link:", 24, 1, 1, QZ_N},
    {"sfp2_present:", 24, 0, 1, QZ_N},
    {nullptr, 136, 0, 0, QZ_HEADER},
    {"sfp2_dd_led:", 136, 2, 2, QZ_LED},
    {"sfp2_msa_led:", 136, 0, 2, QZ_LED},
    {nullptr, 202, 0, 0, QZ_HEADER},
    {"sfp2_get_remote_lpbk_en", 202, 7, 1, QZ_E},
    {"sfp2_override_enable:", 24, 7, 1, QZ_E},
    {"sfp2_set_remote_lpbk_en:", 202, 0, 1, QZ_E},
};

// Register 136 is shared with the other trunk, which has its LED fields in the low four bits;
// these are in the high four.
const qz_row QZ_SFP3_ROWS[] = {
    {nullptr, 25, 0, 0, QZ_HEADER},
    {"sfp3_force_tx_disable:", 25, 5, 1, QZ_N},
    {"sfp3_tx_fail:", 25, 4, 1, QZ_N},
    {"sfp3_sd:", 25, 3, 1, QZ_N},
    {"sfp3_link:", 25, 1, 1, QZ_N},
    {"sfp3_present:", 25, 0, 1, QZ_N},
    {nullptr, 136, 0, 0, QZ_HEADER},
    {"sfp3_dd_led:", 136, 6, 2, QZ_LED},
    {"sfp3_msa_led:", 136, 4, 2, QZ_LED},
    {nullptr, 204, 0, 0, QZ_HEADER},
    {"sfp3_get_remote_lpbk_en:", 204, 7, 1, QZ_E},
    {"sfp3_override_enable:", 25, 7, 1, QZ_E},
    {"sfp3_set_remote_lpbk_en:", 204, 0, 1, QZ_E},
};

// LOC 5, the DIP switches.
const qz_row QZ_DIP_ROWS[] = {
    {nullptr, 199, 0, 0, QZ_HEADER},
    {"sw1_dual_remote:", 199, 7, 1, QZ_DUAL},
    {"sw1_co_select:", 199, 6, 1, QZ_CO},
    {"sw1_lin_enable:", 199, 3, 1, QZ_E},
    {"sw1_encoding:", 199, 1, 2, QZ_SW_ENCODING},
    {"sw1_t1_or_e1:", 199, 1, 1, QZ_T1E1},
    {"sw1_mng_enable:", 199, 0, 1, QZ_E},
    {nullptr, 200, 0, 0, QZ_HEADER},
    {"sw2_prbs_en_rj4:", 200, 7, 1, QZ_E},
    {"sw2_short_haul_rj4:", 200, 6, 1, QZ_HAUL},
    {"sw2_remote_lpbk_sfp3:", 200, 5, 1, QZ_OO},
    {"sw2_local_lpbk_rj4:", 200, 4, 1, QZ_OO},
    {"sw2_prbs_en_rj1:", 200, 3, 1, QZ_E},
    {"sw2_short_haul_rj1:", 200, 2, 1, QZ_HAUL},
    {"sw2_remote_lpbk_sfp2:", 200, 1, 1, QZ_OO},
    {"sw2_local_lpbk_rj1:", 200, 0, 1, QZ_OO},
    {nullptr, 201, 0, 0, QZ_HEADER},
    {"sw3_mdi_rj4:", 201, 5, 1, QZ_MDI},
    {"sw3_mdi_rj1:", 201, 4, 1, QZ_MDI},
    {"sw3_term_120_rj4:", 201, 3, 1, QZ_TERM},
    {"sw3_term_120_rj1:", 201, 2, 1, QZ_TERM},
    {"sw3_mode:", 201, 0, 2, QZ_MODE},
};

// LOC 6, what the CO passes on to the far modules, after the line blocks:
// by side (trunk 2 / CPE-A, trunk 3 / CPE-B) at reg 0, 2 and 4 of the
// side's block.
const qz_row QZ_REMOTE_ROWS[] = {
    {nullptr, 0, 0, 0, QZ_HEADER},
    {"override_enable:", 0, 1, 1, QZ_E},
    {"set_remote_lpbk_en:", 0, 0, 1, QZ_E},
};
// The same bits as the blink, lin and override rows of register 197 in the slot table, here for a
// far module.
const qz_row QZ_REMOTE_CPE_ROWS[] = {
    {nullptr, 0, 0, 0, QZ_HEADER},
    {"set_blink_all:", 0, 4, 1, QZ_N},
    {"lin_enable:", 0, 1, 1, QZ_N},
    {"override_enable:", 0, 0, 1, QZ_N},
};
// Divided like register 251 of the slot table: one bit, three bits, four bits.
const qz_row QZ_REMOTE_HW_ROWS[] = {
    {nullptr, 0, 0, 0, QZ_HEADER},
    {"hw_configured:", 0, 7, 1, QZ_N},
    {"sw_unused:", 0, 4, 3, QZ_N},
    {"hw_unused:", 0, 0, 4, QZ_N},
};

// Answers either a string of the table or spare, filled with the number. The result may point into
// the caller's buffer and is good only as long as that buffer is.
const char *name_of(const char *const *names, int count, unsigned value, char *spare, size_t spare_len)
{
    // The value is unsigned, so this one comparison keeps the index inside the table.
    if (value < static_cast<unsigned>(count))
        return names[value];
    snprintf(spare, spare_len, "%u:invalid", value);
    return spare;
}

// The text for a set bit comes first; swapping the arguments reverses the meaning of a field.
const char *either(unsigned v, const char *set, const char *clear)
{
    return v ? set : clear;
}

// One row of a block at base; the field's value as text.
void qz_print_row(const uint8_t *regs, const qz_row &row, const char *prefix, uint32_t base, int label_width)
{
    // For example base 208 and row register 1 read register 209. The remainder keeps the index
    // inside regs for any sum.
    uint32_t reg = (base + row.reg) % QZ_REGS;
    // Headers return here, before their possibly null label or their zero width is used.
    if (row.show == QZ_HEADER) {
        if (row.label)
            printf("%s\n", row.label);
        else
            printf("== reg %u ==\n", reg);
        return;
    }
    if (row.show == QZ_HEADER_BYTE) {
        printf("== reg %u ==(%02x)\n", reg, regs[reg]);
        return;
    }
    // Moves the field down to bit 0 and cuts what lies above it. With 0x2C in the register,
    // line_build_out (shift 2, width 3) is 0x2C >> 2 = 0xB, masked with 7 gives 3: "399-533" for
    // T1, "3:invalid" for E1.
    unsigned v = (regs[reg] >> row.shift) & ((1u << row.width) - 1);
    // Always from register 199 of the same register file, even for rows that describe a far
    // module.
    bool e1 = regs[QZ_REG_DIP1] & QZ_DIP1_E1;
    char spare[16];
    // Cases that format a number write into spare and leave text pointing at it; the others point
    // text at a fixed string.
    const char *text = spare;
    switch (row.show) {
    case QZ_N:
        snprintf(spare, sizeof spare, "%u", v);
        break;
    case QZ_HEX:
        snprintf(spare, sizeof spare, "%02x", v);
        break;
    case QZ_E:
        text = either(v, "enable", "disable");
        break;
    case QZ_ED:
        text = either(v, "enabled", "disabled");
        break;
    case QZ_OO:
        text = either(v, "on", "off");
        break;
    case QZ_HAUL:
        text = either(v, "short haul", "long haul");
        break;
    case QZ_TERM:
        text = either(v, "120", "100");
        break;
    case QZ_MDI:
        text = either(v, "mdi", "mdix");
        break;
    case QZ_DUAL:
        text = either(v, "dual", "single");
        break;
    case QZ_CO:
        text = either(v, "co", "cpe");
        break;
    case QZ_T1E1:
        text = either(v, "e1", "t1");
        break;
    // A set bit means PRBS in both modes; only a clear bit needs the T1/E1 choice.
    case QZ_ERR_SEL:
        text = v ? "PRBS" : either(e1, "CV+EXZ", "BPV+EXZ");
        break;
    case QZ_ENCODING:
        text = v ? "ami" : either(e1, "hdb3", "b8zs");
        break;
    // The field covers bits 1 and 2 of register 199, so its low bit is the E1 switch and its high
    // bit selects ami. Register values 0x00, 0x02 and 0x04 give b8zs, hdb3 and ami; 0x06 is ami as
    // well.
    case QZ_SW_ENCODING:
        text = (v & 2) ? "ami" : either(v & 1, "hdb3", "b8zs");
        break;
    // The raw number is printed beside the name; 1 is named sfp2, and each other value sfp3.
    case QZ_FO_LINK:
        snprintf(spare, sizeof spare, "%u=%s", v, v == 1 ? "sfp2" : "sfp3");
        break;
    case QZ_RM:
        snprintf(spare, sizeof spare, "%u=%s", v, either(v, "ok", "not ok"));
        break;
    case QZ_CARD:
        text = name_of(QZ_CARD_NAMES, count_of(QZ_CARD_NAMES), v, spare, sizeof spare);
        break;
    case QZ_BANK:
        text = name_of(QZ_BANK_NAMES, count_of(QZ_BANK_NAMES), v, spare, sizeof spare);
        break;
    case QZ_LED:
        text = name_of(QZ_LED_NAMES, count_of(QZ_LED_NAMES), v, spare, sizeof spare);
        break;
    case QZ_GAIN:
        text = name_of(QZ_GAIN_NAMES, count_of(QZ_GAIN_NAMES), v, spare, sizeof spare);
        break;
    case QZ_BUILD_OUT:
        // Both calls use the same value; the E1 switch only decides which table names it.
        text = e1 ? name_of(QZ_E1_BUILD_OUT, count_of(QZ_E1_BUILD_OUT), v, spare, sizeof spare)
                  : name_of(QZ_T1_BUILD_OUT, count_of(QZ_T1_BUILD_OUT), v, spare, sizeof spare);
        break;
    case QZ_DATA:
        text = name_of(QZ_DATA_NAMES, count_of(QZ_DATA_NAMES), v, spare, sizeof spare);
        break;
    case QZ_MODE:
        text = name_of(QZ_MODE_NAMES, count_of(QZ_MODE_NAMES), v, spare, sizeof spare);
        break;
    default:
        // text still points at spare, which nothing has filled on this path; without the
        // terminator the printf below would read uninitialised bytes.
        spare[0] = '\0';
        break;
    }
    char label[48];
    // Prefix and label are joined first so that the padding below counts them as one word. A
    // longer result would be cut to 47 characters.
    snprintf(label, sizeof label, "%s%s", prefix, row.label);
    printf("%-*s%s\n", label_width, label, text);
}

// The table's length is deduced from the array. The defaults suit tables with absolute register
// numbers and full labels; shared blocks pass their own prefix and base.
template <size_t N>
void qz_print_rows(const uint8_t *regs, const qz_row (&rows)[N], const char *prefix = "", uint32_t base = 0,
                   int label_width = QZ_LABEL_WIDTH)
{
    // Table order is output order, so a header has to stand directly before the rows it
    // introduces.
    for (const qz_row &row : rows)
        qz_print_row(regs, row, prefix, base, label_width);
}

// Prints one copper port: status, the port's part of two shared registers, then its line settings
// as configured under admin and under oper.
void qz_print_rj(const uint8_t *regs, const qz_rj &rj)
{
    for (const qz_row &row : QZ_RJ_STATUS_ROWS)
        qz_print_row(regs, row, rj.prefix, rj.status_reg, QZ_LABEL_WIDTH);
    // Built on each call because the bit depends on the port: 2 for rj1, 3 for rj4. The register
    // number is absolute, so the rows are printed with base 0.
    const qz_row tx_disable[] = {{nullptr, 72, 0, 0, QZ_HEADER},
                                 {"tx_disable_status:", 72, rj.tx_disable_bit, 1, QZ_N}};
    qz_print_rows(regs, tx_disable, rj.prefix);
    // The two loss bits are shown with the LED names, so a value of 1 reads "green" and 3 reads
    // "off".
    const qz_row los[] = {{nullptr, 137, 0, 0, QZ_HEADER}, {"los:", 137, rj.los_shift, 2, QZ_LED}};
    qz_print_rows(regs, los, rj.prefix);
    qz_print_rows(regs, QZ_LINE_ROWS, rj.admin, rj.admin_reg);
    qz_print_rows(regs, QZ_LINE_ROWS, rj.oper, rj.oper_reg);
}

void qz_print_remote(const uint8_t *regs)
{
    // Gain and the like read the same either way, but build-out, encoding and error count are
    // worded by the E1 bit of this card's own register 199, not by a far module's switch.
    printf("Warning: T1/E1 dependent settings use CO dipsw T1/E1 selection\n");
    // A line block takes two registers, 226-227 and 228-229, so these bases step by two; the
    // blocks after them take one register each, 230 to 235.
    qz_print_rows(regs, QZ_LINE_ROWS, "rem_rj1_admin_", 226, QZ_REM_LABEL_WIDTH);
    qz_print_rows(regs, QZ_LINE_ROWS, "rem_rj4_admin_", 228, QZ_REM_LABEL_WIDTH);
    qz_print_rows(regs, QZ_REMOTE_ROWS, "rem_sfp2_", 230, QZ_REM_LABEL_WIDTH);
    qz_print_rows(regs, QZ_REMOTE_ROWS, "rem_sfp3_", 231, QZ_REM_LABEL_WIDTH);
    qz_print_rows(regs, QZ_REMOTE_CPE_ROWS, "rem_cpe_a_", 232, QZ_REM_LABEL_WIDTH);
    qz_print_rows(regs, QZ_REMOTE_CPE_ROWS, "rem_cpe_b_", 233, QZ_REM_LABEL_WIDTH);
    qz_print_rows(regs, QZ_REMOTE_HW_ROWS, "rem_cpe_a_", 234, QZ_REM_LABEL_WIDTH);
    qz_print_rows(regs, QZ_REMOTE_HW_ROWS, "rem_cpe_b_", 235, QZ_REM_LABEL_WIDTH);
}

}  // namespace

// regs must point to QZ_REGS bytes: an array parameter is only a pointer, so the compiler does not
// enforce the length. Locations 0 to 6 each print their own listing; any other number prints
// nothing.
void t1e1qz_decode(const uint8_t regs[QZ_REGS], int loc)
{
    switch (loc) {
    case 0:
        qz_print_rows(regs, QZ_SLOT_ROWS);
        break;
    case 1:
        qz_print_rj(regs, QZ_RJ[0]);
        break;
    case 2:
        qz_print_rows(regs, QZ_SFP2_ROWS);
        break;
    case 3:
        qz_print_rows(regs, QZ_SFP3_ROWS);
        break;
    case 4:
        qz_print_rj(regs, QZ_RJ[1]);
        break;
    case 5:
        qz_print_rows(regs, QZ_DIP_ROWS);
        break;
    case 6:
        qz_print_remote(regs);
        break;
    default:
        break;
    }
}
