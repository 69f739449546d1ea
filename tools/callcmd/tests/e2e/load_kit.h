// What the firmware-load runs share: a package in the run folder, the load
// set on an element as a client sets it (the files its capabilities offer,
// over RPC), its stop asked with callcmd, the loader, slot and NV-area rows
// read from the table files sbtd publishes (what the SNMP agent reads), and
// the model's side read through simchassis' control channel.
#pragma once

#include "e2e_kit.h"
#include "libhearth/md5.h"
#include "libtagtree/location.h"
#include "libtagtree/mib_octet.h"
#include "libtagtree/tablecache.h"
#include "libtagtree/tagtree.h"
#include "sbtd/firmware/tests/package_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace load {

constexpr uint32_t TABLE_LOADER = 9;
constexpr uint32_t TABLE_NV_AREA = 10;

constexpr const char *SIMCTL = BUILD_DIR "/simhw/simchassis/simchassis-ctl";

// SysLoader Status, Abort and Ack.
constexpr uint32_t IDLE = 1, TRANSFERRING = 2, COMPLETED = 3, ABORTED = 4;
constexpr uint32_t NOT_SUPPORTED = 1, SUPPORTED = 2, REQUESTED = 3;

// The RPC client of a run's own loads, from the run's XMLRPC_HOST (set by
// prepare_run) to the end of the test.
struct rpc_session {
    bool started = false;
    void start(const char *app)
    {
        rpc_init(app);
        started = true;
    }
    ~rpc_session()
    {
        if (started)
            rpc_fini();
    }
};

// One published row: its bytes, empty when there is none.
inline std::vector<uint8_t> published_row(uint32_t table, const std::string &where)
{
    fini_tablecache();
    init_tablecache();
    std::vector<uint8_t> row;
    table_cache *tc = get_table(table);
    for (int i = 0; tc && i < tc->count; i++)
        if (where == tc->locs[i].text) {
            const uint8_t *at = tc->rows + static_cast<size_t>(i) * tc->entsize;
            row.assign(at, at + tc->entsize);
        }
    if (tc)
        put_table(tc);
    return row;
}

inline const oid_entry *leaf(const char *name)
{
    return oidtree_csl(find_csl_from_name(name));
}

inline uint32_t column_u32(const std::vector<uint8_t> &row, const char *name)
{
    const oid_entry *l = leaf(name);
    uint32_t v = UINT32_MAX;
    if (l && l->offset >= 0 && static_cast<size_t>(l->offset) + sizeof v <= row.size())
        memcpy(&v, row.data() + l->offset, sizeof v);
    return v;
}

inline std::string column_text(const std::vector<uint8_t> &row, const char *name, size_t size)
{
    const oid_entry *l = leaf(name);
    if (!l || l->offset < 0 || static_cast<size_t>(l->offset) + size > row.size())
        return "";
    const char *at = reinterpret_cast<const char *>(row.data() + l->offset);
    return std::string(at, strnlen(at, size));
}

// An octet-string column: its length word, then its bytes.
inline std::vector<uint8_t> column_octets(const std::vector<uint8_t> &row, const char *name)
{
    constexpr size_t DATA_AT = 2 * sizeof(uint32_t);
    const oid_entry *l = leaf(name);
    uint32_t n = column_u32(row, name);
    if (!l || l->offset < 0 || n == UINT32_MAX || static_cast<size_t>(l->offset) + DATA_AT > row.size())
        return {};
    const size_t from = static_cast<size_t>(l->offset) + DATA_AT;
    n = static_cast<uint32_t>(std::min<size_t>({n, static_cast<size_t>(l->size) - DATA_AT, row.size() - from}));
    return std::vector<uint8_t>(row.begin() + static_cast<long>(from), row.begin() + static_cast<long>(from + n));
}

// The ifIndex text of a chassis.slot location.
inline std::string ifindex_of(uint32_t chassis, uint32_t slot)
{
    return std::to_string(chassis * 100000 + slot * 1000);
}

// The firmware files a slot ("1.3") offers, as its row of the slot table
// shows them: bit n of the bytes, most significant first, offers file n.
// None without a row.
inline std::vector<uint8_t> caps(const std::string &at)
{
    return column_octets(published_row(TABLE_SLOT, at), "tqsTorvSlotFirmwareCaps");
}

// Waits (bounded) until the slot offers some file: its capabilities then.
inline std::vector<uint8_t> offered(const std::string &at)
{
    std::vector<uint8_t> c;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        c = caps(at);
        return std::any_of(c.begin(), c.end(), [](uint8_t b) { return b != 0; });
    })) << at;
    return c;
}

// The loader row of an element (its ifIndex text, e.g. "104000"), read from
// one publication.
struct loader_row {
    bool found = false;
    uint32_t status = 0, progress = 0, abort = 0, ack = 0, file_id = 0;
};

inline loader_row loader(const std::string &ifindex)
{
    std::vector<uint8_t> row = published_row(TABLE_LOADER, ifindex);
    loader_row r;
    r.found = !row.empty();
    if (r.found) {
        r.status = column_u32(row, "tqsTorvSysLoaderStatus");
        r.progress = column_u32(row, "tqsTorvSysLoaderProgress");
        r.abort = column_u32(row, "tqsTorvSysLoaderAbort");
        r.ack = column_u32(row, "tqsTorvSysLoaderAck");
        r.file_id = column_u32(row, "tqsTorvSysLoaderFileId");
    }
    return r;
}

inline std::string describe(const loader_row &r)
{
    return r.found ? "status " + std::to_string(r.status) + " progress " + std::to_string(r.progress) + " abort " +
                         std::to_string(r.abort) + " file " + std::to_string(r.file_id)
                   : "no loader row";
}

// The version a bank of an element shows in its NV-area row; empty when
// the row is missing.
inline std::string bank_version(const std::string &ifindex, int bank)
{
    constexpr size_t TEXT = 256;
    return column_text(published_row(TABLE_NV_AREA, ifindex + "." + std::to_string(bank)), "tqsTorvSysNVAreaVersion",
                       TEXT);
}

// A package for the board ids `idcs` (a slot's firmware unless `type`
// names another, "Chassis" say): "version.txt" first, then the members.
inline void write_package(const std::string &path, const std::string &idcs, const std::string &version,
                          const std::vector<pkg::record> &members, const std::string &type = "")
{
    std::vector<pkg::record> all = {
        {"version.txt", pkg::text("Description: test firmware\nVersion: " + version + "\nIDCs: " + idcs + "\n" +
                                  (type.empty() ? "" : "Type: " + type + "\n"))}};
    all.insert(all.end(), members.begin(), members.end());
    pkg::write(path, pkg::package(all));
}

// Bytes that differ from block to block, so that a block sent at the wrong
// offset shows.
inline pkg::bytes image(size_t n, uint8_t seed)
{
    pkg::bytes b(n);
    uint32_t x = 0x9E3779B9u ^ seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// An application image that names its revision in its first line, padded
// to `size` bytes.
inline pkg::bytes revision_image(const std::string &revision, size_t size)
{
    pkg::bytes b = pkg::text(revision + "\n");
    for (size_t i = b.size(); i < size; i++)
        b.push_back(static_cast<uint8_t>(i * 7 + i / 250));
    return b;
}

// The MD5 digest in lower-case hexadecimal, as the models tell theirs.
inline std::string md5_text(const pkg::bytes &b)
{
    uint8_t digest[MD5_DIGEST_BYTES];
    std::string s;
    if (md5_bytes(b.data(), b.size(), digest) == 0)
        for (uint8_t x : digest)
            s += "0123456789abcdef"[x >> 4], s += "0123456789abcdef"[x & 15];
    return s;
}

// The load object of the element at `at`: a chassis ("1") or a slot ("1.4").
inline const char *load_object(const std::string &at)
{
    return at.find('.') == std::string::npos ? "tqsTorvChassisFirmwareLoad" : "tqsTorvSlotFirmwareLoad";
}

// Loads the firmware files `files` offers (bit n of the bytes, most
// significant first, for SysFirmware Index n) into the element at `at`
// as a client does: its load object checked, then committed.  0, or
// sbtd's refusal.
inline int start_files(const std::string &at, const std::vector<uint8_t> &files)
{
    const uint32_t tag = find_csl_from_name(load_object(at));
    const oid_entry *l = oidtree_csl(tag);
    location loc;
    if (!l || locparse(&loc, oid_row_table(l), at.c_str()) < 0)
        return -1;
    MIB_OctetString *bits = MIB_Array_import(files.data(), static_cast<uint32_t>(files.size()));
    if (!bits)
        return -1;
    int r = rpcSetOctetString_verbose(&loc, tag, bits, SET_OP_CHECK, nullptr);
    if (r == 0)
        r = rpcSetOctetString_verbose(&loc, tag, bits, SET_OP_COMMIT, nullptr);
    free(bits);
    return r;
}

// Loads the one file of SysFirmware Index `file` (2 to 7: the bit string
// is one byte).
inline int start(const std::string &at, int file)
{
    return start_files(at, {static_cast<uint8_t>(0x80u >> file)});
}

// The stop of the element's load, as a client asks it.
inline e2e::Outcome abort(const std::string &ifindex)
{
    return e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSysLoaderAbort", "-i", ifindex, "-v", std::to_string(REQUESTED)});
}

// server.firmwareCmd with a command and a location; its answer text.
inline std::string firmware_cmd(const char *command, const char *at)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *r = xmlrpc_client_call(&env, getenv("XMLRPC_HOST"), "server.firmwareCmd", "(ss)", command, at);
    std::string out = env.fault_occurred ? std::string("fault: ") + (env.fault_string ? env.fault_string : "") : "";
    const unsigned char *text = nullptr;
    size_t len = 0;
    if (r && !env.fault_occurred) {
        xmlrpc_parse_value(&env, r, "6", &text, &len);
        if (text && len)
            out.assign(reinterpret_cast<const char *>(text), strnlen(reinterpret_cast<const char *>(text), len));
    }
    if (r)
        xmlrpc_DECREF(r);
    xmlrpc_env_clean(&env);
    return out;
}

// Starts a load and waits (bounded) until it has moved: the row reads
// transferring with some progress.  The row then.
inline loader_row moving(const std::string &at, const std::string &ifindex, int file)
{
    loader_row row;
    EXPECT_TRUE(e2e::set_until(
        e2e::POLL_SECONDS, [&] { start(at, file); },
        [&] {
            row = loader(ifindex);
            return row.status == TRANSFERRING && row.progress > 0;
        }))
        << describe(row);
    return row;
}

// What a wait on the element's load follows: its row.
inline std::function<std::string()> follows_row(const std::string &ifindex)
{
    return [ifindex] { return describe(loader(ifindex)); };
}

// Waits until the element's load has ended: the row no longer reads
// transferring.  The wait goes on while the load's progress moves.  The
// row then.
inline loader_row ended(const std::string &ifindex)
{
    loader_row row;
    EXPECT_TRUE(e2e::within(
        e2e::POLL_SECONDS,
        [&] {
            row = loader(ifindex);
            return row.status != TRANSFERRING;
        },
        [&] { return describe(row); }))
        << describe(row);
    return row;
}

// A control-channel request to the run's simchassis.
inline e2e::Outcome simctl(const std::string &run_dir, std::vector<std::string> words)
{
    words.insert(words.begin(), {"--control", run_dir + "/simchassis.ctl"});
    return e2e::run(SIMCTL, words);
}

// What the model of the module in `slot` answers a `module` request with
// `words`, parsed: an empty object when it answered none.
inline nlohmann::json module_state(const std::string &run_dir, int slot, const std::vector<std::string> &words)
{
    std::vector<std::string> all = {"module", "slot=" + std::to_string(slot)};
    all.insert(all.end(), words.begin(), words.end());
    nlohmann::json j = nlohmann::json::parse(simctl(run_dir, all).out, nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
}

// The strings of the array `key` of an answer.
inline std::vector<std::string> strings(const nlohmann::json &j, const char *key)
{
    std::vector<std::string> out;
    for (const auto &v : j.value(key, nlohmann::json::array()))
        out.push_back(v.is_string() ? v.get<std::string>() : "");
    return out;
}

// Bytes of a named memory of the model (none when the read fails).
inline pkg::bytes unit_bytes(const std::string &run_dir, const std::string &device, size_t offset, size_t len)
{
    e2e::Outcome r = simctl(run_dir, {"read", "device=" + device, "offset=" + std::to_string(offset),
                                      "len=" + std::to_string(len)});
    const std::string key = "\"bytes\":\"";
    size_t at = r.out.find(key);
    if (r.status != 0 || at == std::string::npos)
        return {};
    std::string hex = r.out.substr(at + key.size(), r.out.find('"', at + key.size()) - at - key.size());
    pkg::bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
        b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// The same as text.
inline std::string unit_text(const std::string &run_dir, const std::string &device, int offset, int len)
{
    const pkg::bytes b = unit_bytes(run_dir, device, static_cast<size_t>(offset), static_cast<size_t>(len));
    return std::string(b.begin(), b.end());
}

// Pulls the module of `slot` and puts it back as `fill` (a simchassis-ctl
// fill request) describes it: its loader row goes and comes back.  The
// row then.
inline loader_row pulled_and_back(const std::string &run_dir, int slot, const std::string &ifindex,
                                  const char *fill)
{
    EXPECT_EQ(simctl(run_dir, {"empty", "slot=" + std::to_string(slot)}).status, 0);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return !loader(ifindex).found; }));
    EXPECT_EQ(simctl(run_dir, {fill}).status, 0);
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return loader(ifindex).found; }));
    return loader(ifindex);
}

// A module (the Fast-Ethernet YV module) put into the empty `slot` while
// a load runs elsewhere: waits (bounded) until sbtd has found it, then the
// loading element's row, from one reading after that.  A row still
// transferring shows the pass went on to the other slots during the load.
inline loader_row found_during_load(const std::string &run_dir, int slot, const std::string &loading)
{
    const std::string at = "1." + std::to_string(slot), want = "Got <VX520EFRMYVKQ at " + at + ">\n";
    EXPECT_EQ(simctl(run_dir, {"fill", "slot=" + std::to_string(slot), "board_id=376"}).status, 0);
    e2e::Outcome r;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = e2e::run(CALLCMD_PATH, {"-o", "tqsTorvSlotName", "-i", at, "-T", "string", "-r", "oper"});
        return r.out == want;
    })) << r.out << r.err;
    return loader(loading);
}

}  // namespace load
