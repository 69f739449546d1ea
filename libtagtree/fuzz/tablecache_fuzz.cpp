// libFuzzer target: any bytes published at a table's file name read as that
// table or as an empty one.  Lookups, column prints and the RPC form of
// every location stay inside the file, also when the file is cut short
// between two takes.
//
// Input: table selector, cut (0 none, else the file is cut to cut/256 of its
// size after the first take), then the file.
#include "libtagtree/tablecache.h"
#include "libwirecall/xmlrpc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> tables;
char dir[] = "/tmp/tablecache-fuzz-XXXXXX";

void remove_dir()
{
    for (uint32_t t : tables)
        for (const char *suffix : {".tbl", ".tbl.fuzz"})
            unlink((std::string(dir) + "/" + get_table_name(t) + suffix).c_str());
    rmdir(dir);
}

void publish(uint32_t t, const uint8_t *data, size_t size)
{
    std::string name = std::string(get_table_name(t)) + ".tbl";
    std::string tmp = name + ".fuzz";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0 ||
        rename(tmp.c_str(), name.c_str()) != 0)
        abort();
}

void cut(uint32_t t, size_t size, uint8_t fraction)
{
    std::string name = std::string(get_table_name(t)) + ".tbl";
    if (truncate(name.c_str(), static_cast<off_t>(size * fraction / 256)) != 0)
        abort();
}

void print_columns(const table_cache *tc, const uint8_t *row)
{
    const oid_entry *entry = oidtree_table(tc->table);
    if (!entry || entry->row_size != tc->entsize)
        return;
    char buf[1024];
    for (const oid_entry *const *c = entry->items; c && *c; c++) {
        const oid_entry *leaf = *c;
        if (leaf->offset < 0 || oid_row_table(leaf) != tc->table)
            continue;
        convert_to_buf(leaf->leaf.tag, buf, sizeof buf, row, PRINT_LABEL_VALUE | PRINT_COMMAS);
        convert_to_buf(leaf->leaf.tag, buf, sizeof buf, row, PRINT_VALUE | PRINT_RAW | PRINT_SKIP_NS);
    }
}

void use_location(const location *l)
{
    char buf[256];
    locstrify(l, buf, sizeof buf);
    uint32_t subids[32];
    loc_to_inst(l, subids, 32);
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *v = xmlrpc_build_loc(&env, l);
    if (v)
        xmlrpc_DECREF(v);
    xmlrpc_env_clean(&env);
    row_exists(l);
}

void read_table(uint32_t t)
{
    table_cache *tc = get_table(t);
    if (!tc)
        return;
    for (int i = 0; i < tc->count; i++) {
        const uint8_t *row = tc->rows + static_cast<size_t>(i) * tc->entsize;
        print_columns(tc, row);
        if (tc->entsize >= sizeof(uint32_t))
            find_proto(tc, i);
        if (tc->locs)
            use_location(&tc->locs[i]);
    }
    if (tc->locs && tc->count > 0) {
        location probe = tc->locs[tc->count / 2];
        find_table_row_eq(tc, &probe);
        find_table_row_gt(tc, &probe);
        find_table_row_gteq(tc, &probe);
        find_first_port(tc, &probe);
        probe.table = t;
        if (t == TABLE_CHASSIS)
            find_chassis(tc, &probe);
        if (t == TABLE_SLOT) {
            find_slot(tc, &probe);
            slot_supports_map(&probe);
        }
        if (t == TABLE_PORT)
            find_port(tc, &probe);
        if (t == TABLE_PORT_STATS)
            find_port_stats_row(tc, &probe);
        if (t == 26)
            find_efm(tc, &probe);
    }
    put_table(tc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Table files live in the working directory in simulation.
    if (!mkdtemp(dir) || chdir(dir) != 0)
        abort();
    for (uint32_t t = 0; t < NTABLES; t++)
        if (table_cache_has_table(t))
            tables.push_back(t);
    atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    uint32_t t = tables[data[0] % tables.size()];
    uint8_t fraction = data[1];
    publish(t, data + 2, size - 2);
    read_table(t);
    if (fraction) {
        cut(t, size - 2, fraction);
        read_table(t);
    }
    return 0;
}
