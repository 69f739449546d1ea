// libFuzzer target for the pin exerciser command line, whose words come
// from a debug client: the words are parsed, and a request is executed on a
// stand-in bus that checks every transfer stays on the card's registers.
// Words are separated by blanks; locations are read by a small stand-in of
// the location parser ("C.S", "C.S.P", "*" for a wildcard).
#include "sbtd/firmware/pec.h"

#include "libbuslink/buslink.h"
#include "libhearth/hearth.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t CARD_FIRST = 0x30, CARD_LAST = 0x3F;
constexpr int32_t CARD_REGS = 256;
uint8_t reply;  // what the stand-in bus reads back

}  // namespace

int loc_atoi(location *loc, const char *text)
{
    memset(loc, 0, sizeof *loc);
    int32_t w[3] = {};
    int n = 0;
    const char *p = text;
    while (n < 3) {
        if (*p == '*') {
            w[n++] = -1;
            p++;
        } else {
            char *end;
            long v = strtol(p, &end, 10);
            if (end == p || v < 0 || v > 999)
                return 0;
            w[n++] = static_cast<int32_t>(v);
            p = end;
        }
        if (*p != '.')
            break;
        p++;
    }
    if (*p)
        return 0;
    for (int i = 0; i < n; i++)
        loc->idx[i] = static_cast<uint32_t>(w[i]);
    loc->nidx = n;
    loc->table = n == 1 ? TABLE_CHASSIS : n == 2 ? TABLE_SLOT : TABLE_PORT;
    snprintf(loc->text, sizeof loc->text, "%.100s", text);
    return static_cast<int>(loc->table);
}

int is_wildcard_loc(const location *loc)
{
    for (int i = 0; i < loc->nidx; i++)
        if (static_cast<int32_t>(loc->idx[i]) == -1)
            return 1;
    return 0;
}

int i2c_access(i2c_cmd *cmd)
{
    if (cmd->dev < CARD_FIRST || cmd->dev > CARD_LAST || cmd->target != TARGET_BACKPLANE || cmd->offset < 0 ||
        cmd->len < 1 || cmd->len > PEC_ACTION_REGS || cmd->offset + static_cast<int32_t>(cmd->len) > CARD_REGS)
        __builtin_trap();
    if (!(cmd->flags & I2C_F_WRITE))
        memset(cmd->data, reply, cmd->len);
    // Every fourth value of the reply makes the transfer short.
    return reply % 4 == 3 ? 0 : static_cast<int>(cmd->len);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    reply = data[0];
    std::string line(reinterpret_cast<const char *>(data + 1), size - 1);
    std::vector<std::string> words;
    size_t at = 0;
    while (at <= line.size() && words.size() < 16) {
        size_t blank = line.find(' ', at);
        if (blank == std::string::npos)
            blank = line.size();
        words.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    sbuf out;
    pec_request *req = pec_parse(static_cast<int>(argv.size()), argv.data(), &out);
    if (req) {
        for (list_head *p = req->actions.next; p != &req->actions; p = p->next) {
            const pec_action *a = list_entry(p, pec_action, link);
            if (a->count < 1 || a->count > PEC_ACTION_REGS)
                __builtin_trap();
        }
        pec_execute(req, nullptr);
    }
    pec_free(req);
    sbfree(&out);
    pec_verbose = false;
    return 0;
}
