// Firmware loads as a client runs them: a package in the run folder, the
// load set on the slot's firmware-load object (an octet string, over RPC)
// with the files its capabilities in the slot table offer, the slot's row
// of the loader table read from the table file, and its abort requested by
// the slot's ifIndex.
#pragma once

#include "e2e_kit.h"
#include "libtagtree/location.h"
#include "libtagtree/mib_octet.h"
#include "sbtd/firmware/tests/package_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace e2e {

constexpr const char *LOADER_SIMCTL = BUILD_DIR "/simhw/simchassis/simchassis-ctl";

// Loader row statuses.
constexpr int LOADER_ROW_IDLE = 1, LOADER_ROW_LOADING = 2, LOADER_ROW_DONE = 3, LOADER_ROW_STOPPED = 4;

// An application image that names its revision in its first line, padded
// to `size` bytes.
inline pkg::bytes revision_image(const std::string &revision, size_t size)
{
    pkg::bytes b = pkg::text(revision + "\n");
    for (size_t i = b.size(); i < size; i++)
        b.push_back(static_cast<uint8_t>(i * 7 + i / 250));
    return b;
}

// The rows of a table file that sbtd publishes in the run folder, read in
// one piece (a published file is replaced whole): the header's entry size
// and count, host order, then the rows.
inline std::vector<std::string> table_rows(const std::string &path)
{
    constexpr size_t HEADER = 20, ENTSIZE_AT = 4, COUNT_AT = 12;
    const std::string f = read_file(path);
    std::vector<std::string> rows;
    if (f.size() < HEADER)
        return rows;
    uint32_t entsize, count;
    memcpy(&entsize, f.data() + ENTSIZE_AT, sizeof entsize);
    memcpy(&count, f.data() + COUNT_AT, sizeof count);
    for (size_t i = 0; entsize && i < count && HEADER + (i + 1) * entsize <= f.size(); i++)
        rows.push_back(f.substr(HEADER + i * entsize, entsize));
    return rows;
}

inline uint32_t row_word(const std::string &row, size_t at)
{
    uint32_t v = 0;
    if (at + sizeof v <= row.size())
        memcpy(&v, row.data() + at, sizeof v);
    return v;
}

// The ifIndex of a chassis.slot location.
inline uint32_t slot_ifindex(uint32_t chassis, uint32_t slot)
{
    return chassis * 100000 + slot * 1000;
}

// The element's row of the loader table, from one reading of the file;
// -1 for both without a row.
struct LoaderRow {
    int status, progress;
};
inline LoaderRow loader_row(const std::string &run_dir, uint32_t ifindex)
{
    constexpr size_t INDEX_AT = 0, PROGRESS_AT = 8, STATUS_AT = 12;
    for (const std::string &row : table_rows(run_dir + "/SysLoader.tbl"))
        if (row_word(row, INDEX_AT) == ifindex)
            return {static_cast<int>(row_word(row, STATUS_AT)), static_cast<int>(row_word(row, PROGRESS_AT))};
    return {-1, -1};
}

// The slot's firmware capabilities from the slot table: bit n of the bytes
// (most significant first) offers firmware file n.  None without a row.
inline std::vector<uint8_t> slot_caps(const std::string &run_dir, uint32_t chassis, uint32_t slot)
{
    constexpr size_t CHASSIS_AT = 0, SLOT_AT = 4, CAPS_AT = 412, CAPS_DATA_AT = CAPS_AT + 8, CAPS_MAX = 32;
    for (const std::string &row : table_rows(run_dir + "/Slot.tbl")) {
        if (row_word(row, CHASSIS_AT) != chassis || row_word(row, SLOT_AT) != slot)
            continue;
        size_t n = std::min<size_t>(row_word(row, CAPS_AT), CAPS_MAX);
        return std::vector<uint8_t>(row.begin() + CAPS_DATA_AT, row.begin() + static_cast<long>(CAPS_DATA_AT + n));
    }
    return {};
}

// The version text of an element's first firmware bank, from the NV-area
// table: what the daemon reads of the firmware the module reports.
inline std::string nv_version(const std::string &run_dir, uint32_t ifindex)
{
    constexpr size_t INDEX_AT = 0, BANK_AT = 4, VERSION_AT = 268, VERSION_SIZE = 256;
    for (const std::string &row : table_rows(run_dir + "/SysNVArea.tbl"))
        if (row_word(row, INDEX_AT) == ifindex && row_word(row, BANK_AT) == 1) {
            std::string v = row.substr(VERSION_AT, VERSION_SIZE);
            return v.substr(0, v.find('\0'));
        }
    return "";
}

// Sets the slot's load of the files `files` names (the capabilities a
// client read) as a client sets an octet string: sbtd's answer.
inline int set_load(const char *at, const std::vector<uint8_t> &files)
{
    location loc;
    if (locparse(&loc, TABLE_SLOT, at) < 0)
        return -1;
    constexpr uint32_t TAG_SLOT_FIRMWARE_LOAD = 247;
    MIB_OctetString *os = MIB_Array_import(files.data(), static_cast<uint32_t>(files.size()));
    rpc_init("e2e-loader");
    int r = rpcSetOctetString_verbose(&loc, TAG_SLOT_FIRMWARE_LOAD, os, SET_OP_COMMIT, nullptr);
    rpc_fini();
    free(os);
    return r;
}

inline Outcome abort_load(uint32_t ifindex)
{
    return run(CALLCMD_PATH, {"-o", "tqsTorvSysLoaderAbort", "-i", std::to_string(ifindex), "-v", "3"});
}

// A control-channel request to the run's simchassis.
inline Outcome simctl(const std::string &run_dir, std::vector<std::string> words)
{
    words.insert(words.begin(), {"--control", run_dir + "/simchassis.ctl"});
    return run(LOADER_SIMCTL, words);
}

// Bytes of a named memory as text ("" when the read fails).
inline std::string unit_text(const std::string &run_dir, const std::string &device, int offset, int len)
{
    Outcome r = simctl(run_dir, {"read", "device=" + device, "offset=" + std::to_string(offset),
                                 "len=" + std::to_string(len)});
    const std::string key = "\"bytes\":\"";
    size_t at = r.out.find(key);
    if (r.status != 0 || at == std::string::npos)
        return "";
    std::string hex = r.out.substr(at + key.size(), r.out.find('"', at + key.size()) - at - key.size());
    std::string text;
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return text;
}

}  // namespace e2e
