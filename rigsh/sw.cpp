// The management switch commands: reset, start and mode of the switch chip,
// its learning and static MAC tables, its ports and MIB counters.  Every
// command works on the one switch record, nm_kdn.
#include "rigsh/rigsh.h"

#include "libhearth/hearth.h"

#include "libhearth/byteorder.h"
#include "sbtd/slots/nm/kendin.h"
#include "sbtd/slots/nm/nm_kendin.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/ether.h>

namespace {

// Valid indexes are 0 to 7; the error text in sw_write_static spells out that range by hand, so
// the two change together.
constexpr int SW_STATIC_ENTRIES = 8;

// Dynamic entry, first word.
constexpr uint32_t SW_LT_EMPTY = 1u << 28;
// The field holds the number of entries less one, so 0 stands for one entry and 0x3FF for 1024. An
// empty table therefore needs its own bit, SW_LT_EMPTY.
constexpr int SW_LT_COUNT_SHIFT = 18;
constexpr uint32_t SW_LT_COUNT_MASK = 0x3FF;

// Static entry, first word: the fields as written ...
constexpr int SW_ST_FID_SHIFT = 24;
constexpr uint32_t SW_ST_USE_FID = 1u << 23;
constexpr uint32_t SW_ST_OVERRIDE = 1u << 22;
constexpr uint32_t SW_ST_VALID = 1u << 21;
// One bit per port in bits 16-20, directly below the valid bit.
constexpr int SW_ST_PORTS_SHIFT = 16;
constexpr uint32_t SW_ST_PORTS_MASK = 0x1F;
// The MAC starts inside the first word: its first two bytes are the word's low 16 bits, so the
// flags may only be stored as the upper half.
constexpr int SW_ST_MAC = 2;  // first MAC byte
// ... and the filter id and its use bit as the listing reads them, one bit
// higher than written.
constexpr int SW_ST_LIST_FID_SHIFT = 25;
constexpr int SW_ST_LIST_USE_FID_SHIFT = 24;

// The count is the low 30 bits and the overflow flag bit 31; bit 30 belongs to neither. 0x80000005
// prints as 5 with overflow 1.
constexpr uint32_t SW_COUNT_MASK = 0x3FFFFFFF;
constexpr int SW_OVERFLOW_SHIFT = 31;
constexpr uint32_t SW_GLOBAL_MASK = 0xFFFF;  // bytes 2-3 of the word

const char SW_WRITE_USAGE[] = "sw-write-static <index>\nsw-write-static <index> <mac> <dports> <override>\n";

// A whole word as a number in `base` (0: C prefixes), within int.
bool sw_number(const char *text, int base, int *out)
{
    int64_t v = 0;
    // On failure *out is left as it was, and several callers pass an uninitialised int, so the
    // result has to be tested before the number is used.
    if (str_to_number(text, base, INT_MIN, INT_MAX, &v) != 0)
        return false;
    *out = static_cast<int>(v);
    return true;
}

int sw_reset(int, char **)
{
    printf("resetting switch..\n");
    nm_kdn_reset(&nm_kdn);
    return 0;
}

// Without an argument the mode is set to 1. A word that is not a number prints the usage and
// leaves the switch alone; any other int is passed on as it is.
int sw_mng(int argc, char **argv)
{
    int on = 1;
    if (argc > 1 && !sw_number(argv[1], 10, &on)) {
        printf("sw-mng [n]\n");
        return 0;
    }
    printf("set mng to %d\n", on);
    nm_kdn_managed(on);
    return 0;
}

int sw_start(int, char **)
{
    kdn_start(&nm_kdn);
    return 0;
}

int sw_clear_lt(int, char **)
{
    kdn_clear_lt(&nm_kdn);
    return 0;
}

int sw_enable_stm(int, char **)
{
    nm_kdn_enable_stm();
    return 0;
}

// Entry 0 is read first because its first word also tells whether the table is empty and how many
// entries it has. The loop then starts again at 0 and prints each one.
int sw_dump_lt(int, char **)
{
    uint8_t entry[KDN_DYN_ENTRY_SIZE];
    if (kdn_read_dyn_mac_entry(&nm_kdn, 0, entry) != 0) {
        printf("can't read the learning table\n");
        return 0;
    }
    uint32_t word = get_be32(entry);
    if (word & SW_LT_EMPTY) {
        printf("lt empty\n");
        return 0;
    }
    // For example 0x000C0000 shifted right by 18 gives 3, so four entries are listed. The count is
    // taken once and not refreshed while the loop runs.
    int count = static_cast<int>(((word >> SW_LT_COUNT_SHIFT) & SW_LT_COUNT_MASK) + 1);
    printf("found %d entries\n", count);
    for (int i = 0; i < count; i++) {
        // A failed read ends the listing; entry would otherwise still hold the previous address
        // and be printed again under a new number.
        if (kdn_read_dyn_mac_entry(&nm_kdn, i, entry) != 0) {
            printf("can't read entry %d\n", i);
            return 0;
        }
        // Age is the two bits just below the count field. Byte 2 holds two values: 0x35 is source
        // 3 and filter id 5. The MAC follows in bytes 3 to 8.
        printf("#%4.4d age(%1x) src(%1x) filter-id(%2x) mac(%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x)\n", i,
               entry[1] & 3, (entry[2] >> 4) & 7, entry[2] & 0xF, entry[3], entry[4], entry[5], entry[6],
               entry[7], entry[8]);
    }
    return 0;
}

// Serves both entries read from the chip and the one sw_write_static is about to write, so both
// appear in the same layout.
void sw_list_static(int index, const uint8_t entry[KDN_STATIC_ENTRY_SIZE])
{
    uint32_t word = get_be32(entry);
    const uint8_t *mac = entry + SW_ST_MAC;
    printf("        entry#: %d\n", index);
    printf("     filter-id: %x\n", (word >> SW_ST_LIST_FID_SHIFT) & 0xF);
    printf("       use-fid: %x\n", (word >> SW_ST_LIST_USE_FID_SHIFT) & 1);
    printf("      override: %x\n", (word & SW_ST_OVERRIDE) ? 1 : 0);
    printf("         valid: %x\n", (word & SW_ST_VALID) ? 1 : 0);
    printf("dest port mask: %x\n", (word >> SW_ST_PORTS_SHIFT) & SW_ST_PORTS_MASK);
    printf("   mac address: %x:%x:%x:%x:%x:%x\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

void sw_dump_one_static(int index)
{
    uint8_t entry[KDN_STATIC_ENTRY_SIZE];
    if (kdn_read_static_mac_entry(&nm_kdn, index, entry) != 0) {
        printf("can't read entry %d\n", index);
        return;
    }
    sw_list_static(index, entry);
}

// With no argument all eight entries are listed. Otherwise each argument is taken by itself, and
// one that is not a number from 0 to 7 is passed over without a message.
int sw_dump_static(int argc, char **argv)
{
    if (argc < 2) {
        for (int index = 0; index < SW_STATIC_ENTRIES; index++)
            sw_dump_one_static(index);
        return 0;
    }
    for (int i = 1; i < argc; i++) {
        int index;
        if (sw_number(argv[i], 10, &index) && index >= 0 && index < SW_STATIC_ENTRIES)
            sw_dump_one_static(index);
    }
    return 0;
}

// An index alone invalidates the entry; index, MAC, ports and override fill it. Every argument is
// checked before the chip is written, so a refused line changes nothing.
int sw_write_static(int argc, char **argv)
{
    // A MAC needs its port mask and override too.
    if (argc < 2 || argc == 3 || argc == 4) {
        printf("%s", SW_WRITE_USAGE);
        return 0;
    }
    int index;
    if (!sw_number(argv[1], 0, &index) || index < 0 || index >= SW_STATIC_ENTRIES) {
        printf("bad index, 0 through 7 only please!\n");
        return 0;
    }
    // Starts as all zeros, which leaves the valid bit clear: with only an index given, this is
    // what gets written.
    uint8_t entry[KDN_STATIC_ENTRY_SIZE] = {};
    if (argc == 2) {
        printf("invalidate index %d\n", index);
    } else {
        ether_addr mac;
        // ether_aton_r answers null for text that is not a MAC address; mac must not be used then.
        if (!ether_aton_r(argv[2], &mac)) {
            printf("bad mac\n");
            return 0;
        }
        int ports, override_flag;
        // The mask has a bit per port: more bits would be cut to other ports.
        if (!sw_number(argv[3], 0, &ports) || ports < 0 || static_cast<uint32_t>(ports) > SW_ST_PORTS_MASK ||
            !sw_number(argv[4], 0, &override_flag)) {
            printf("%s", SW_WRITE_USAGE);
            return 0;
        }
        // Ports 0x1F with override set give 0x007F0000: valid 0x200000, override 0x400000 and
        // ports 0x1F0000.
        uint32_t word = SW_ST_VALID | ((static_cast<uint32_t>(ports) & SW_ST_PORTS_MASK) << SW_ST_PORTS_SHIFT);
        if (override_flag)
            word |= SW_ST_OVERRIDE;
        // Filter id 0, not used.
        word &= ~((0xFu << SW_ST_FID_SHIFT) | SW_ST_USE_FID);
        // Only the upper half is stored, here bytes 00 7F for the example above; the next two
        // bytes belong to the MAC copied below.
        put_be16(entry, static_cast<uint16_t>(word >> 16));
        memcpy(entry + SW_ST_MAC, mac.ether_addr_octet, sizeof mac.ether_addr_octet);
    }
    // Printed before the write, so it shows what is sent and not what the chip reads back.
    sw_list_static(index, entry);
    if (kdn_write_static_mac_entry(&nm_kdn, index, entry) != 0)
        printf("can't write entry %d\n", index);
    return 0;
}

int sw_ls(int, char **)
{
    nm_kdn_for_each_port([](kdn_device *sw, int port) {
        int state = nm_kdn_get_port_link(sw, port);
        const NmKdnPortInfo *info = nm_kdn_get_info(port);
        // The state as the 32-bit card prints it: -1 is ffffffff.  The
        // port states are set by user port number, so read them so too.
        printf("port %d: %s(0x%.2x) (forwarding:%d) (desc:%s) (stp-capable?%d)\n", port, kdn_state2name(state),
               static_cast<unsigned>(static_cast<uint32_t>(state)),
               kdn_get_port_forwarding(sw, port), info->descr, static_cast<int>(info->sfp));
        return 0;
    });
    return 0;
}

// The lock is held over the whole loop, so one port's counters are read under a single hold. A
// failed read only skips its counter with continue; a return inside the loop would leave the
// switch locked.
void sw_port_counters(int port)
{
    nm_kdn_lock(&nm_kdn);
    for (int counter = 0; counter < KDN_PORT_COUNTERS; counter++) {
        uint32_t value = 0;
        if (kdn_read_port_counter(&nm_kdn, counter, port, &value) != 0)
            continue;
        // Zero counts are not printed, even when the overflow bit is set.
        uint32_t count = value & SW_COUNT_MASK;
        if (count)
            printf("p%d: %22s: %d (overflow %d)\n", port, kdn_counter_name(counter), static_cast<int>(count),
                   static_cast<int>(value >> SW_OVERFLOW_SHIFT));
    }
    nm_kdn_unlock(&nm_kdn);
}

void sw_global_counters(void)
{
    nm_kdn_lock(&nm_kdn);
    for (int counter = 0; counter < KDN_GLOBAL_COUNTERS; counter++) {
        uint32_t value = 0;
        // The read takes the counter number offset by KDN_GLOBAL_BASE, while the name lookup below
        // takes it from 0.
        if (kdn_read_global_counter(&nm_kdn, KDN_GLOBAL_BASE + counter, &value) != 0)
            continue;
        uint32_t count = value & SW_GLOBAL_MASK;
        if (count)
            printf("%22s: %d\n", kdn_global_counter_name(counter), static_cast<int>(count));
    }
    nm_kdn_unlock(&nm_kdn);
}

// Arguments are handled in order, "g" for the global counters or a port number from 1. A bad word
// ends the command, but what came before it has already been printed.
int sw_dump_counters(int argc, char **argv)
{
    if (argc < 2) {
        for (int port = 1; port <= KDN_CHIP_PORTS; port++)
            sw_port_counters(port);
        sw_global_counters();
        return 0;
    }
    for (int i = 1; i < argc; i++) {
        int port;
        if (strcmp(argv[i], "g") == 0) {
            sw_global_counters();
        } else if (sw_number(argv[i], 10, &port) && port >= 1 && port <= KDN_CHIP_PORTS) {
            sw_port_counters(port);
        } else {
            printf("bad thing '%s', expected g or 1-5\n", argv[i]);
            return 0;
        }
    }
    return 0;
}

const rigsh_cmd rigsh_sw_cmds[] = {
    {"sw-reset", sw_reset},
    {"sw-mng", sw_mng},
    {"sw-start", sw_start},
    {"sw-clear-lt", sw_clear_lt},
    {"sw-enable-stm", sw_enable_stm},
    {"sw-dump-lt", sw_dump_lt},
    {"sw-dump-static", sw_dump_static},
    {"sw-write-static", sw_write_static},
    {"sw-ls", sw_ls},
    {"sw-dump-counters", sw_dump_counters},
};

}  // namespace

void rigsh_add_sw_cmds(void)
{
    // The row count comes from the array itself, so a new command needs only its row in the table.
    rigsh_register(rigsh_sw_cmds, static_cast<int>(sizeof rigsh_sw_cmds / sizeof rigsh_sw_cmds[0]));
}
