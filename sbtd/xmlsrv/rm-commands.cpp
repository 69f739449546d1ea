// The remote-managed and service modules' debug commands ("server.*" text
// methods): status dumps from the read-only copy, the T1/E1 module's DIP
// switches, the process-wide switches, the handshake ring, and raw access
// to a module's controller.
//
// Everything that talks to a module, and the handshake ring the poller
// writes, runs as a job on the poller thread against the poller's tree, so
// that a debug exchange never interleaves with a poll and uses the live
// sequence counter.  The argument checks run first on the calling thread:
// bad arguments touch nothing.
#include "sbtd/slots/rm/rm.h"
#include "sbtd/slots/rm/rm_print.h"
#include "sbtd/slots/vkr/smart_i2c.h"
#include "sbtd/slots/vkr/vkr_common.h"
#include "sbtd/slots/vkr/vkr_print.h"
#include "sbtd/xmlsrv/debug-rpc.h"

#include "libhearth/hearth.h"
#include "sbtd/core/element.h"
#include "sbtd/core/registers.h"
#include "sbtd/core/seams.h"

#include <syslog.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t T1E1_QZ_IDC = 559;
// The first of three registers in a row, 199 to 201, one for each switch block.
constexpr int DIPSW_FIRST_REG = 199;
// Bounds the parsed data, the count of a raw read and the reply buffers alike. The longest reply
// in RMDBG_GETS is 200 bytes, so it fits.
constexpr int NM_DATA_MAX = 256;
constexpr int NM_BYTES_PER_LINE = 8;

// ---- lookups ---------------------------------------------------------------------------

// The element the first argument names in tree, for the slot commands; a
// port location names the port itself.
element *rmdbg_slot_lookup(element_tree *tree, int argc, char **argv, sbuf *out)
{
    // Arguments after the first are ignored here, while rmdbg_port_lookup insists on exactly one.
    if (argc < 1) {
        sbprintf(out, "bad argc!\n");
        return nullptr;
    }
    location loc;
    if (!loc_atoi(&loc, argv[0])) {
        sbprintf(out, "bad loc!\n");
        return nullptr;
    }
    element *e = GetElementAt(tree, &loc);
    // A wildcard location that yields no element returns null without a message; the caller then
    // answers with its return code alone.
    if (!e && !is_wildcard_loc(&loc))
        sbprintf(out, "slot doesn't exist\n");
    return e;
}

// A result that is not null is an ELEMENT_PORT, so callers go on to its parent and id without
// testing the type again.
element *rmdbg_port_lookup(element_tree *tree, int argc, char **argv, sbuf *out)
{
    if (argc != 1) {
        sbprintf(out, "bad argc!\n");
        return nullptr;
    }
    location loc;
    // Text that does not parse and a wildcard share one message. The parse must come first,
    // because the wildcard test reads the location it fills.
    if (!loc_atoi(&loc, argv[0]) || is_wildcard_loc(&loc)) {
        sbprintf(out, "wild card not allowed!\n");
        return nullptr;
    }
    element *e = GetElementAt(tree, &loc);
    if (!e || e->type != ELEMENT_PORT) {
        sbprintf(out, "port doesn't exist\n");
        return nullptr;
    }
    return e;
}

// Lets a command accept a port where it works on the slot: a port gives its parent, any other
// element itself.
element *rmdbg_slot_of(element *e)
{
    return e->type == ELEMENT_PORT ? e->parent : e;
}

// ---- switch commands -----------------------------------------------------------------

// "on" 1, "off" 0, anything else 255 (only shows the state).
int rmdbg_switch_value(const char *word)
{
    if (strcmp(word, "on") == 0)
        return 1;
    if (strcmp(word, "off") == 0)
        return 0;
    return 255;
}

// ---- DIP switches of the T1/E1 module --------------------------------------------------

const char *rmdbg_pick(uint8_t reg, int bit, const char *set, const char *clear)
{
    // Bit 6, for instance, tests the mask 0x40: a register of 0x48 gives the set text and 0x08 the
    // clear one.
    return reg & (1u << bit) ? set : clear;
}

void rmdbg_print_dipsw(const uint8_t sw[3], sbuf *out)
{
    uint8_t a = sw[0], b = sw[1], c = sw[2];
    sbprintf(out, "== SW 1 0x%02x ==\n", a);
    sbprintf(out, "sw1_dual_remote:            %s\n", rmdbg_pick(a, 7, "dual", "single"));
    sbprintf(out, "sw1_co_select:              %s\n", rmdbg_pick(a, 6, "co", "cpe"));
    sbprintf(out, "sw1_lin_enable:             %s\n", rmdbg_pick(a, 3, "enable", "disable"));
    // Two bits make three values, and bit 2 wins: 0x04 and 0x06 print ami, 0x02 hdb3, 0x00 b8zs.
    // Bit 1 is also what the next line shows as e1.
    sbprintf(out, "sw1_encoding:               %s\n", a & 0x04 ? "ami" : a & 0x02 ? "hdb3" : "b8zs");
    sbprintf(out, "sw1_t1_or_e1:               %s\n", rmdbg_pick(a, 1, "e1", "t1"));
    sbprintf(out, "sw1_mng_enable:             %s\n", rmdbg_pick(a, 0, "enable", "disable"));
    sbprintf(out, "== SW 2 0x%02x ==\n", b);
    sbprintf(out, "sw2_prbs_en_rj4:            %s\n", rmdbg_pick(b, 7, "enable", "disable"));
    sbprintf(out, "sw2_short_haul_rj4:         %s\n", rmdbg_pick(b, 6, "short", "long"));
    sbprintf(out, "sw2_remote_lpbk_sfp3:       %s\n", rmdbg_pick(b, 5, "on", "off"));
    sbprintf(out, "sw2_local_lpbk_rj4:         %s\n", rmdbg_pick(b, 4, "on", "off"));
    sbprintf(out, "sw2_prbs_en_rj1:            %s\n", rmdbg_pick(b, 3, "enable", "disable"));
    sbprintf(out, "sw2_short_haul_rj1:         %s\n", rmdbg_pick(b, 2, "short", "long"));
    sbprintf(out, "sw2_remote_lpbk_sfp2:       %s\n", rmdbg_pick(b, 1, "on", "off"));
    sbprintf(out, "sw2_local_lpbk_rj1:         %s\n", rmdbg_pick(b, 0, "on", "off"));
    static const char *const modes[4] = {"repeater", "dual converter", "redundant", "unused/invalid"};
    sbprintf(out, "== SW 3 0x%02x ==\n", c);
    sbprintf(out, "sw3_mdi_rj4:                %s\n", rmdbg_pick(c, 5, "mdi", "mdix"));
    sbprintf(out, "sw3_mdi_rj1:                %s\n", rmdbg_pick(c, 4, "mdi", "mdix"));
    sbprintf(out, "sw3_term_120_rj4:           %s\n", rmdbg_pick(c, 3, "120", "100"));
    sbprintf(out, "sw3_term_120_rj1:           %s\n", rmdbg_pick(c, 2, "120", "100"));
    // The mask keeps the index within 0 to 3, the size of modes. A byte of 0x32 prints mdi for
    // both ports and, from its low bits 2, "redundant".
    sbprintf(out, "sw3_mode:                   %s\n", modes[c & 0x03]);
}

// ---- module access -------------------------------------------------------------------------

// Parses hexadecimal pairs into data (NM_DATA_MAX bytes): 0 with *n, 1 for
// an empty text, -1 for a bad or too long one.  The length is checked
// before the parser writes anything.
int rmdbg_hex(const char *text, uint8_t data[NM_DATA_MAX], int *n)
{
    size_t len = strlen(text);
    if (len == 0)
        return 1;
    // Counts three characters a pair, the last one without its separator: "06 01" has 5
    // characters, and (5 + 1) / 3 is 2. 767 characters give 256 and pass; 770 give 257 and are
    // refused before atohex runs.
    if ((len + 1) / 3 > static_cast<size_t>(NM_DATA_MAX) || atohex(data, text, n) != 0)
        return -1;
    return 0;
}

// " %02x" a byte, a line of eight.
void rmdbg_print_bytes(const uint8_t *bytes, int n, sbuf *out)
{
    for (int i = 0; i < n; i++) {
        // True for byte 0 as well, so the dump starts on a fresh line. Ten bytes give a line of
        // eight and a line of two; no bytes give just the closing newline.
        if (i % NM_BYTES_PER_LINE == 0)
            sbprintf(out, "\n");
        sbprintf(out, " %02x", bytes[i]);
    }
    sbprintf(out, "\n");
}

// The proxy's GETs and their reply lengths.  The status blocks go without
// an index, as the polls ask for them; the statistics of port 0.
enum rmdbg_index { RMDBG_NO_INDEX, RMDBG_PORT_0, RMDBG_PORT };
// len is both the length asked of the module and the number of bytes printed, so a new row must
// keep it within NM_DATA_MAX.
struct rmdbg_get_row {
    uint8_t cmd;
    int len;
    rmdbg_index index;
};
constexpr rmdbg_get_row RMDBG_GETS[] = {
    {6, 50, RMDBG_NO_INDEX},   {7, 119, RMDBG_PORT},      {8, 128, RMDBG_PORT},     {9, 128, RMDBG_PORT},
    {10, 36, RMDBG_NO_INDEX},  {11, 124, RMDBG_NO_INDEX}, {12, 54, RMDBG_NO_INDEX}, {13, 5, RMDBG_PORT},
    {26, 200, RMDBG_PORT_0},   {27, 196, RMDBG_PORT_0},   {140, 54, RMDBG_NO_INDEX},
};

// Null means the byte is no GET. rmdbg_nm_args then asks for no port number, and rmdbg_proxy goes
// on to the set commands.
const rmdbg_get_row *rmdbg_get_of(uint8_t cmd)
{
    for (const rmdbg_get_row &row : RMDBG_GETS)
        if (row.cmd == cmd)
            return &row;
    return nullptr;
}

// The checks of the three NM commands, after their leading "\n": 0 to go
// on.  data/n get the parsed hexadecimal data (the write and the proxy) or
// the count (the read).
enum rmdbg_nm_kind { RMDBG_NM_WR, RMDBG_NM_RD, RMDBG_NM_PROXY };

// Runs twice for each command: on the calling thread, where its messages reach the user, and again
// on the poller to fill data and n there. It must therefore depend on nothing but its arguments.
int rmdbg_nm_args(rmdbg_nm_kind kind, int argc, char **argv, uint8_t data[NM_DATA_MAX], int *n, sbuf *out)
{
    if (argc != 2)
        return -1;
    location loc;
    if (!loc_atoi(&loc, argv[0])) {
        sbprintf(out, "bad loc!\n");
        return -1;
    }
    if (kind == RMDBG_NM_RD) {
        char *end = nullptr;
        long count = strtol(argv[1], &end, 10);
        // Refuses text without digits, trailing characters and counts outside 1 to 256: "16x", "0"
        // and "257" all fail. The upper limit protects the reply buffer in rmdbg_nm_body.
        if (end == argv[1] || *end || count < 1 || count > NM_DATA_MAX) {
            // The clamp brings a long down to what %d can print; without it a huge count could
            // show as some unrelated number.
            count = end == argv[1] ? 0 : std::clamp(count, static_cast<long>(INT_MIN), static_cast<long>(INT_MAX));
            sbprintf(out, "invalid len: %d\n", static_cast<int>(count));
            return -1;
        }
        *n = static_cast<int>(count);
        return 0;
    }
    int rc = rmdbg_hex(argv[1], data, n);
    if (kind == RMDBG_NM_PROXY && rc == 1) {
        sbprintf(out, "invalid data string: no digits\n");
        return -1;
    }
    // The proxy's empty text was answered above, so this message belongs to the write.
    if (rc == 1) {
        sbprintf(out, "empty data string\n");
        return -1;
    }
    if (rc != 0) {
        sbprintf(out, "invalid data string\n");
        return -1;
    }
    if (kind == RMDBG_NM_PROXY) {
        const rmdbg_get_row *get = rmdbg_get_of(data[0]);
        // With a port row such as 7, "07 01" passes, while "07" and "07 01 02" are refused.
        // rmdbg_proxy relies on this when it reads data[1].
        if (get && get->index == RMDBG_PORT && *n != 2) {
            sbprintf(out, "invalid data string: port number required\n");
            return -1;
        }
    }
    return 0;
}

// The element of the poller's tree the first argument names, on the poller.
element *rmdbg_nm_target(char **argv, sbuf *out)
{
    // The location is parsed again because a job receives the text arguments and not the result of
    // the earlier check.
    location loc;
    if (!loc_atoi(&loc, argv[0])) {
        sbprintf(out, "bad loc!\n");
        return nullptr;
    }
    element *e = GetElementAt(poller_tree, &loc);
    // Ensures that the slot returned has module memory, so rmdbg_proxy can index get_rm(e) without
    // a null test. A port location ends up at its slot.
    if (!e || !get_rm(rmdbg_slot_of(e))) {
        sbprintf(out, "thing doesn't exist\n");
        return nullptr;
    }
    return rmdbg_slot_of(e);
}

// The bus path to the module's controller, as a poll opens it.
void rmdbg_open(element *e)
{
    // Where rm_local_module gives none, the element itself is opened. Each caller must pair this
    // with con_close.
    element *module = rm_local_module(e);
    con_open(module ? module : e, CON_ID_REGS);
}

// The two raw writes around an exchange, to the controller of the module.
void rmdbg_bracket(element *e, uint8_t on)
{
    element *module = rm_local_module(e);
    if (!module)
        module = e;
    uint8_t bytes[2] = {0x00, on};
    i2c_cmd c = {I2C_F_WRITE, module->main_devid, -1, sizeof bytes, TARGET_BACKPLANE, bytes};
    // Success is the full count of two bytes. A failed write is logged at debug level and not
    // reported to the caller, so the exchange goes on.
    if (generic_i2c(module, &c) != static_cast<int>(sizeof bytes))
        sbmlog(LOG_DEBUG, nullptr, "%s: %s raw write %02x %02x failed\n", __func__, module->loc.text, bytes[0], on);
}

// The first byte selects the work: a row of RMDBG_GETS is a query, then come the two set commands,
// and anything else is answered as unknown.
void rmdbg_proxy(element *e, const uint8_t *data, int n, sbuf *out)
{
    uint8_t cmd = data[0];
    if (const rmdbg_get_row *get = rmdbg_get_of(cmd)) {
        uint8_t reply[NM_DATA_MAX] = {};
        // A port row takes its index from the second byte, the port 0 rows use 0, and -1 stands
        // for no index. "0d 03" is command 13 with index 3 and prints 5 bytes.
        int index = get->index == RMDBG_PORT ? data[1] : get->index == RMDBG_PORT_0 ? 0 : -1;
        // GET 140 asks the module about its peer: only the local module has one.
        bool ok = !(cmd == RM_CMD_GET_REMOTE_GEN_STATUS && isRemote(e)) &&
                  rm_get_message(e, cmd, index, reply, get->len) == 0;
        if (ok)
            rmdbg_print_bytes(reply, get->len, out);
        else
            sbprintf(out, "get message failed\n");
        return;
    }
    if (cmd == RM_CMD_SET_LOCAL) {
        // The second byte is passed on its own and the bytes after it as the value. The test of n
        // comes first, so a lone command byte fails before n - 2 could become negative.
        bool ok = n >= 2 && rm_set_cmd_message(e, RM_CMD_SET_LOCAL, data[1], data + 2, n - 2) == 0;
        sbprintf(out, ok ? "Set local param success\n" : "Set local param failed\n");
        return;
    }
    if (cmd == RM_CMD_SLOT_NUMBER) {
        // The number comes from the module's memory in the poller's tree; bytes typed after the
        // command byte are not used.
        const uint8_t number = get_rm(e)[RM_SLOT_NUMBER];
        bool ok = rm_cmd_message(e, RM_CMD_SLOT_NUMBER, &number, 1) == 0;
        sbprintf(out, ok ? "Set slot number success\n" : "Set slot number failed\n");
        return;
    }
    sbprintf(out, "Unknown set command\n");
}

// The bodies run on the poller; their arguments passed the checks.
int rmdbg_nm_body(rmdbg_nm_kind kind, int argc, char **argv, sbuf *out)
{
    uint8_t data[NM_DATA_MAX];
    int n = 0;
    // The calling thread has already shown any complaint, so this second pass writes to a scratch
    // buffer that is thrown away. It must be freed before the early return.
    sbuf scratch = {};
    int rc = rmdbg_nm_args(kind, argc, argv, data, &n, &scratch);
    sbfree(&scratch);
    if (rc != 0)
        return -1;
    element *e = rmdbg_nm_target(argv, out);
    if (!e)
        return -1;
    // The order matters: open the path, write the 1, do the exchange, write the 0, close. No
    // branch in between returns, so the closing steps also run when the exchange fails; keep it so
    // when adding a kind.
    rmdbg_open(e);
    rmdbg_bracket(e, 1);
    if (kind == RMDBG_NM_WR) {
        sbprintf(out, rm_message(e, data, n) == 0 ? "NM wr success\n" : "NM wr failed\n");
    } else if (kind == RMDBG_NM_RD) {
        uint8_t reply[NM_DATA_MAX];
        // reply is not initialised, so it may be printed only after rm_response has succeeded.
        if (rm_response(e, reply, n) == 0)
            rmdbg_print_bytes(reply, n, out);
        else
            sbprintf(out, "NM read failed\n");
    } else {
        rmdbg_proxy(e, data, n, out);
    }
    rmdbg_bracket(e, 0);
    con_close();
    return 0;
}

// on_poller takes a plain text command, which has no place for the kind. This wrapper and the next
// two each fix one.
int rmdbg_nm_wr_body(int argc, char **argv, sbuf *out)
{
    return rmdbg_nm_body(RMDBG_NM_WR, argc, argv, out);
}

int rmdbg_nm_rd_body(int argc, char **argv, sbuf *out)
{
    return rmdbg_nm_body(RMDBG_NM_RD, argc, argv, out);
}

int rmdbg_nm_proxy_body(int argc, char **argv, sbuf *out)
{
    return rmdbg_nm_body(RMDBG_NM_PROXY, argc, argv, out);
}

// kind and body must belong together: the checks here use kind, while the job repeats them with
// the kind its wrapper fixes.
int rmdbg_nm_cmd(rmdbg_nm_kind kind, text_command body, int argc, char **argv, sbuf *out)
{
    sbprintf(out, "\n");
    // The parsed bytes are dropped when this function returns; the call below is made for its
    // checks and messages.
    uint8_t data[NM_DATA_MAX];
    int n = 0;
    if (rmdbg_nm_args(kind, argc, argv, data, &n, out) != 0)
        return -1;
    return on_poller(body, argc, argv, out);
}

// The MAC address is checked before the location, so with both wrong the user reads about the
// address. A wrong number of arguments returns -1 without text.
int rmdbg_mac_args(int argc, char **argv, uint8_t mac[6], sbuf *out)
{
    if (argc != 2)
        return -1;
    if (atomac(mac, argv[1]) != 0) {
        sbprintf(out, "invalid mac address\n");
        return -1;
    }
    location loc;
    if (!loc_atoi(&loc, argv[0])) {
        sbprintf(out, "bad loc!\n");
        return -1;
    }
    return 0;
}

int rmdbg_set_mac_body(int argc, char **argv, sbuf *out)
{
    uint8_t mac[6];
    // The repeated check fills mac for this thread; its messages go to the scratch buffer, having
    // been shown before the job was queued.
    sbuf scratch = {};
    int rc = rmdbg_mac_args(argc, argv, mac, &scratch);
    sbfree(&scratch);
    if (rc != 0)
        return -1;
    element *e = rmdbg_nm_target(argv, out);
    if (!e)
        return -1;
    // The command depends on which end the element is, while the parameter number 1 and the six
    // address bytes are the same for both.
    uint8_t cmd = isRemote(e) ? RM_CMD_SET_REMOTE : RM_CMD_SET_LOCAL;
    rmdbg_open(e);
    rc = rm_set_cmd_message(e, cmd, 1, mac, 6);
    // Closed before rc is examined, so the failure path leaves no connection open.
    con_close();
    if (rc != 0) {
        sbprintf(out, "set mac address failed");
        return -1;
    }
    return 0;
}

// The output parameter is unnamed because the command prints nothing: lookup messages go to the
// scratch buffer, and the result is the return code.
int rmdbg_sfp_refresh_body(int argc, char **argv, sbuf *)
{
    sbuf scratch = {};
    element *p = rmdbg_port_lookup(poller_tree, argc, argv, &scratch);
    sbfree(&scratch);
    if (!p)
        return -1;
    element *slot = p->parent;
    uint8_t *rm = get_rm(slot);
    // Null both without module memory and when the port has no change state. Testing it here ends
    // the job before the bus is opened.
    uint8_t *change = rm ? rm_sfp_change_state(rm, p->id) : nullptr;
    if (!change)
        return -1;
    uint8_t port = static_cast<uint8_t>(p->id);
    uint8_t r = isRemote(p) ? 1 : 0;
    uint8_t s = isRemote(p) ? 3 : 2;
    // port appears twice, and r and s tell the two ends apart. Port 2 on the local side gives 1 3
    // 0 2 0 1 3 0 2 2 2, on the remote side 1 3 0 2 1 1 3 0 2 3 2.
    const uint8_t body[11] = {1, 3, 0, port, r, 1, 3, 0, port, s, 2};
    uint8_t reply[RM_RESPONSE_MAX];
    rmdbg_open(slot);
    int rc = rm_xchg_message(slot, RM_CMD_SFP_REFRESH, body, sizeof body, reply, sizeof reply);
    con_close();
    // The reread flag is set after a successful exchange and not before, so a failed one leaves
    // the port's state as it was. The flag is or-ed in, which keeps the other bits.
    if (rc != 0)
        return -1;
    *change = static_cast<uint8_t>(*change | RM_PLUGGABLE_REREAD);
    return 0;
}

// From the oldest record on, those with a function, then the newest.
int rmdbg_hdsk_show_body(int, char **, sbuf *out)
{
    // hdsk_idx is taken as the slot to be written next, which in a full ring holds the oldest
    // record. A value out of range starts the walk at 0.
    int next = hdsk_idx >= 0 && hdsk_idx < HDSK_LOG_SIZE ? hdsk_idx : 0;
    // Adding the size before subtracting 1 keeps the sum from going negative: with next at 0 the
    // newest is the last entry.
    int newest = (next + HDSK_LOG_SIZE - 1) % HDSK_LOG_SIZE;
    auto line = [out](int at) {
        const hdsk_record &r = hdsk_log[at];
        // A code at or above HDSK_CODES prints the name of entry 0 and does not index past the
        // table.
        const char *name = hdsk_code_names[r.code < HDSK_CODES ? r.code : 0];
        sbprintf(out, "[%03d]: Slot: %02x Hdsk: %02x Fxn: %s\n", at, r.slot, r.value, name);
    };
    // One step short of the whole ring, because the newest record is printed after the loop. That
    // one appears even with code 0, so an empty log still gives one line.
    for (int k = 0; k < HDSK_LOG_SIZE - 1; k++) {
        int at = (next + k) % HDSK_LOG_SIZE;
        if (hdsk_log[at].code != 0)
            line(at);
    }
    line(newest);
    return 0;
}

}  // namespace

// ---- status displays (read-only copy, under the runner's read lock) --------------------------

int rm_gen_status_cmd(int argc, char **argv, sbuf *out)
{
    element *e = rmdbg_slot_lookup(ro_tree, argc, argv, out);
    return e ? rm_print_gen_status(rmdbg_slot_of(e), out) : -1;
}

int rm_loc_rem_status_cmd(int argc, char **argv, sbuf *out)
{
    element *e = rmdbg_slot_lookup(ro_tree, argc, argv, out);
    return e ? rm_print_loc_rem_status(rmdbg_slot_of(e), out) : -1;
}

int rm_oam_stats_cmd(int argc, char **argv, sbuf *out)
{
    element *e = rmdbg_slot_lookup(ro_tree, argc, argv, out);
    // The module memory is tested before pmem->bank is used below; a slot without it returns -1
    // with no text.
    if (!e || !get_rm(rmdbg_slot_of(e)))
        return -1;
    rm_print_oam_stats(rmdbg_slot_of(e)->pmem->bank + RM_IMG_OAM_STATS, out);
    return 0;
}

int rm_oam_config_cmd(int argc, char **argv, sbuf *out)
{
    element *e = rmdbg_slot_lookup(ro_tree, argc, argv, out);
    if (!e || !get_rm(rmdbg_slot_of(e)))
        return -1;
    rm_print_oam_config(rmdbg_slot_of(e)->pmem->bank + RM_IMG_OAM_CONFIG, out);
    return 0;
}

int rm_if_status_cmd(int argc, char **argv, sbuf *out)
{
    element *p = rmdbg_port_lookup(ro_tree, argc, argv, out);
    // Ports count from 1, and the upper limit keeps rm_if_status_at within the ports the image
    // holds.
    if (!p || !get_rm(p->parent) || p->id < 1 || p->id > RM_IMG_PORTS)
        return -1;
    rm_print_if_status(p->parent->pmem->bank + rm_if_status_at(p->id), out);
    return 0;
}

int rm_show_tlv_cmd(int argc, char **argv, sbuf *out)
{
    element *e = rmdbg_slot_lookup(ro_tree, argc, argv, out);
    if (!e)
        return -1;
    // Port ids start at 1 and the TLV index at 0, so port 1 is printed from index 0.
    if (e->type == ELEMENT_PORT)
        return rm_print_port_tlv(e->parent, e->id - 1, out);
    if (rm_print_slot_tlv(e, out) != 0)
        return -1;
    // Numbers without a port are skipped. What the single ports return is ignored: once the slot's
    // part has printed, the command succeeds.
    for (int32_t n = 1; n <= e->nmaxchildren; n++)
        if (findChild(e, n, ELEMENT_PORT, 0))
            rm_print_port_tlv(e, n - 1, out);
    return 0;
}

int vkr_show_cmd(int argc, char **argv, sbuf *out)
{
    element *e = rmdbg_slot_lookup(ro_tree, argc, argv, out);
    if (!e)
        return -1;
    if (e->type == ELEMENT_SLOT)
        return vkr_print_slot(e, out);
    if (e->type == ELEMENT_PORT)
        return vkr_print_port(e->parent, e->id - 1, out);
    // An element that is neither slot nor port, such as a chassis, gets -1 and no message.
    return -1;
}

int rm_show_slots_cmd(int, char **, sbuf *out)
{
    // The local chassis and the remote units behind it.
    element *seen[4] = {};
    // Two numbers times two remote values make at most four chassis, which is the size of seen.
    // Widening either loop means enlarging the array.
    int k = 0;
    for (int32_t number = 1; number <= 2; number++)
        for (int32_t remote = 0; remote <= 1; remote++) {
            element *c = GetChassisAtIndex(ro_tree, number, remote);
            bool dup = false;
            // The lookup may return the same chassis for several pairs; comparing pointers lists
            // its slots once.
            for (int i = 0; i < k; i++)
                dup = dup || seen[i] == c;
            if (!c || dup)
                continue;
            seen[k++] = c;
            for (int32_t n = 1; n <= c->nmaxchildren; n++) {
                element *s = findChild(c, n, ELEMENT_SLOT, 1);
                if (s && rm_family(s) && get_rm(s))
                    rm_show_slot(s, out);
            }
        }
    return 0;
}

int rm_dipsw_cmd(int argc, char **argv, sbuf *out)
{
    element *e = rmdbg_slot_lookup(ro_tree, argc, argv, out);
    if (!e)
        return -1;
    e = rmdbg_slot_of(e);
    if (e->idc != static_cast<int32_t>(T1E1_QZ_IDC)) {
        sbprintf(out, "Valid for T1E1-QZ only\n");
        return -1;
    }
    const Regs *image = e->pout;
    // The bank is read as bytes, hence the width of 8. Registers 199 to 201 are needed, so the
    // image must have at least 202.
    if (!image || image->width != 8 || image->nregs < DIPSW_FIRST_REG + 3)
        return -1;
    // The precision stops the read after LOC_TEXT_SIZE characters even if the text has no
    // terminator within them.
    sbprintf(out, "Dipswitches (%.*s)\n\n", LOC_TEXT_SIZE, e->loc.text);
    rmdbg_print_dipsw(image->bank + DIPSW_FIRST_REG, out);
    return 0;
}

// ---- switches ----------------------------------------------------------------------------

int rm_set_force_dnload_cmd(int argc, char **argv, sbuf *out)
{
    if (argc != 1)
        return -1;
    // Any word but "on" or "off" arrives as 255 and just shows the state. The next call therefore
    // passes on the state that resulted and not the typed value, which could be 255.
    rm_dnload_force(out, rmdbg_switch_value(argv[0]));
    // One switch for every download: the service modules' follows it.
    vkr_set_force(rm_dnload_forced());
    return 0;
}

int rm_poll_events_cmd(int argc, char **argv, sbuf *out)
{
    if (argc != 1)
        return -1;
    // The value comes first and the output second, the reverse of rm_dnload_force.
    vkr_poll_events(rmdbg_switch_value(argv[0]), out);
    return 0;
}

int vkr_hdsk_cmd(int argc, char **argv, sbuf *out)
{
    if (argc != 1)
        return -1;
    hdsk_set_log(rmdbg_switch_value(argv[0]), out);
    return 0;
}

// ---- module access (on the poller) -----------------------------------------------------------

int rm_nm_wr_debug_cmd(int argc, char **argv, sbuf *out)
{
    return rmdbg_nm_cmd(RMDBG_NM_WR, rmdbg_nm_wr_body, argc, argv, out);
}

int rm_nm_rd_debug_cmd(int argc, char **argv, sbuf *out)
{
    return rmdbg_nm_cmd(RMDBG_NM_RD, rmdbg_nm_rd_body, argc, argv, out);
}

int rm_nm_proxy_debug_cmd(int argc, char **argv, sbuf *out)
{
    return rmdbg_nm_cmd(RMDBG_NM_PROXY, rmdbg_nm_proxy_body, argc, argv, out);
}

int rm_set_mac_cmd(int argc, char **argv, sbuf *out)
{
    uint8_t mac[6];
    // The address parsed here is not handed on; the job parses argv again.
    if (rmdbg_mac_args(argc, argv, mac, out) != 0)
        return -1;
    return on_poller(rmdbg_set_mac_body, argc, argv, out);
}

int rm_sfp_refresh_cmd(int argc, char **argv, sbuf *out)
{
    if (argc != 1)
        return -1;
    location loc;
    // This checks the form alone. Whether the port exists is decided in the job, against the
    // poller's tree.
    if (!loc_atoi(&loc, argv[0]) || is_wildcard_loc(&loc))
        return -1;
    return on_poller(rmdbg_sfp_refresh_body, argc, argv, out);
}

// No argument check is needed, since the job ignores its arguments.
int vkr_hdsk_show_cmd(int argc, char **argv, sbuf *out)
{
    return on_poller(rmdbg_hdsk_show_body, argc, argv, out);
}
