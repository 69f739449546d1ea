// Stand-ins for what the configuration, system and debug method groups reach
// below themselves: the store, the element trees, the buses and the host.
// The groups, the schema library and the store's value records are the real
// code; every stand-in here answers like the real service would on a quiet
// chassis, and none of them touches the host (no programs run, no clock or
// interface changes).
#include "libbuslink/buslink.h"
#include "libhearth/hearth.h"
#include "libhearth/netif.h"
#include "libmgmtbus/mgmtbus.h"
#include "libtagtree/configset.h"
#include "libtagtree/mib_octet.h"
#include "libwirecall/transport.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/element.h"
#include "sbtd/core/mgmt_if.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/version_record.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/dhcp_client.h"
#include "sbtd/csl/sys_helpers.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/firmware/pec.h"
#include "sbtd/xmlsrv/debug-rpc.h"
#include "sbtd/xmlsrv/xmlsrv.h"
#include "sbtd/xmlsrv/zone-map.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>

namespace {

// ---- one element, present everywhere -------------------------------------------------------

constexpr int BANK_REGS = 64;

// A register bank that points into its own arrays: two bytes for each of the 64 registers, 128 in
// all, and one dirty byte per register. Since regs holds addresses inside the same object, a
// copied bank would still point at the arrays of the one it was copied from, so banks have to stay
// where they are.
struct fake_bank {
    uint8_t bytes[BANK_REGS * 2] = {};
    uint8_t dirty[BANK_REGS] = {};
    Regs regs = {bytes, BANK_REGS, 16, dirty, 1};
};

// These objects live as long as the process, so what one input writes into the banks is still
// there for the next.
fake_bank pin_bank, pout_bank, pmem_bank;
element the_element;
element_tree the_tree;

// Sets up the shared element and the list heads on the first call. The static initialiser runs its
// lambda once, even when threads race to it; later calls just return the pointer.
element *fake_element()
{
    static bool ready = [] {
        the_element.type = ELEMENT_SLOT;
        the_element.pin = &pin_bank.regs;
        the_element.pout = &pout_bank.regs;
        the_element.pmem = &pmem_bank.regs;
        list_init(&the_tree.chassis_list);
        list_init(&the_tree.slot_list);
        list_init(&the_tree.port_list);
        return true;
    }();
    (void)ready;
    return &the_element;
}

// ---- a store of the settings the calls set -------------------------------------------------

std::mutex store_mu;
// Both maps are keyed by tag alone because the accessors below ignore the location: a value set at
// one location is read back at any other. An integer and a string under the same tag are separate
// entries, and both outlive the input that set them.
std::map<uint32_t, int32_t> integers;
std::map<uint32_t, std::string> strings;

}  // namespace

// Both names lead to one tree, so a change made through poller_tree shows in ro_tree at once, with
// no copying step between them.
element_tree *poller_tree = &the_tree;
element_tree *ro_tree = &the_tree;

// The tree argument plays no part. Up to three index words, none included, give the same shared
// element; four or more give null, which takes callers down their not-found path.
element *GetElementAt(element_tree *, const location *loc)
{
    // Locations of more than three index words name nothing here.
    return loc->nidx <= 3 ? fake_element() : nullptr;
}
// A type other than chassis or slot falls through to the port list.
list_head *get_type_list(element_tree *tree, uint32_t type)
{
    // Called only for its set-up, so that the list heads are initialised before a caller walks
    // them.
    fake_element();
    return type == ELEMENT_CHASSIS ? &tree->chassis_list : type == ELEMENT_SLOT ? &tree->slot_list
                                                                                 : &tree->port_list;
}
element *provider_next(const element *)
{
    return nullptr;
}
// Agrees with queue_writeq_entry below, which runs jobs on the calling thread.
int in_poller(void)
{
    return 1;
}
// The locks can be empty because nothing here replaces or rebuilds the tree behind ro_tree.
void ro_tree_rdlock(void) {}
void ro_tree_rdunlock(void) {}
void ro_tree_wrlock(void) {}
void ro_tree_wrunlock(void) {}

// The poller runs a job at once: there is no other thread to wait for.
writeq_entry *alloc_writeq_entry(void)
{
    // Zeroed memory matters: free_hook stays null unless the caller sets it, and
    // queue_writeq_entry tests it. The memory must come from the calloc family, as the queue
    // releases it with free().
    return static_cast<writeq_entry *>(calloc(1, sizeof(writeq_entry)));
}
// Takes ownership of the job. By the time it returns, the job has run and its memory is gone, so
// the caller must not touch it again.
int queue_writeq_entry(writeq_entry *job)
{
    job->run(job);
    // The hook goes after run, which may still use what the hook releases, and before free(),
    // because it is handed the job itself.
    if (job->free_hook)
        job->free_hook(job);
    free(job);
    return 0;
}

// ---- buses: every transfer fails as on an empty chassis ------------------------------------

int con_open(element *, uint32_t)
{
    return -1;
}
int generic_i2c(element *, i2c_cmd *)
{
    return -1;
}
int i2c_access(i2c_cmd *)
{
    return -1;
}
int hub_select_child(element *, int)
{
    return -1;
}
int crcEnable = 1;
// The setting stays in the global, so it carries over to later inputs until another call changes
// it.
int crcI2cEnb(int on)
{
    crcEnable = on;
    return 0;
}
void generic_dump(element *, sbuf *buf, int)
{
    sbprintf(buf, "element\n");
}
void dump_chassis(sbuf *buf)
{
    sbprintf(buf, "chassis\n");
}
int bitTableStats(sbuf *out)
{
    sbprintf(out, "no bit tables\n");
    return 0;
}
int bitTableSprint(element *, int32_t idx, int argc, const char *const *, sbuf *out)
{
    sbprintf(out, "table %d, %d arguments\n", idx, argc);
    return 0;
}
void csl_statistics(sbuf *sb)
{
    sbprintf(sb, "store\n");
}

// The PEC program parser has a target of its own.
pec_request *pec_parse(int, char **, sbuf *out)
{
    sbprintf(out, "no PEC here\n");
    return nullptr;
}
// pec_parse above hands out no request, so there is never one to run or to free.
int pec_execute(pec_request *, sbuf *)
{
    return -1;
}
void pec_free(pec_request *) {}

// The text commands of other groups answer their argument count.
#define STANDIN_COMMAND(name)                                   \
    int name(int argc, char **, sbuf *out)                      \
    {                                                           \
        sbprintf(out, "%s: %d arguments\n", #name, argc);       \
        return 0;                                               \
    }
// firmware_placeholders.cpp defines this function and the three pec_ functions too, so the two
// files cannot be linked into one program.
STANDIN_COMMAND(firmware_cmd)
STANDIN_COMMAND(edfa_rs232_cmd)
STANDIN_COMMAND(edfa_init_br_cmd)
STANDIN_COMMAND(edfa_init_lr_cmd)
STANDIN_COMMAND(edfa_init_lpr_cmd)
STANDIN_COMMAND(edfa_init_pr_cmd)
STANDIN_COMMAND(edfa_init_vg_cmd)
STANDIN_COMMAND(raman_rs232_cmd)
STANDIN_COMMAND(rm_dipsw_cmd)
STANDIN_COMMAND(rm_gen_status_cmd)
STANDIN_COMMAND(rm_if_status_cmd)
STANDIN_COMMAND(rm_loc_rem_status_cmd)
STANDIN_COMMAND(rm_nm_proxy_debug_cmd)
STANDIN_COMMAND(rm_nm_rd_debug_cmd)
STANDIN_COMMAND(rm_nm_wr_debug_cmd)
STANDIN_COMMAND(rm_oam_config_cmd)
STANDIN_COMMAND(rm_oam_stats_cmd)
STANDIN_COMMAND(rm_poll_events_cmd)
STANDIN_COMMAND(rm_set_force_dnload_cmd)
STANDIN_COMMAND(rm_set_mac_cmd)
STANDIN_COMMAND(rm_sfp_refresh_cmd)
STANDIN_COMMAND(rm_show_slots_cmd)
STANDIN_COMMAND(rm_show_tlv_cmd)
STANDIN_COMMAND(vkr_hdsk_cmd)
STANDIN_COMMAND(vkr_hdsk_show_cmd)
STANDIN_COMMAND(vkr_show_cmd)
#undef STANDIN_COMMAND

// ---- the store --------------------------------------------------------------------------

csl_array *csl_find_loc(const location *)
{
    // The lookups by location find nothing even after a set: the maps are reached only through the
    // typed getters and setters further down.
    return nullptr;
}
csl_entry *csl_get_entry(const location *, uint32_t)
{
    return nullptr;
}
void csl_list_for_each_table(uint32_t, void (*)(csl_array *, void *), void *) {}
config_set *csl_get_settings(const location *)
{
    return nullptr;
}
element *csl_ro_element(const location *loc)
{
    return GetElementAt(ro_tree, loc);
}
int csl_hl_setting(const location *, csl_entry *, int, sbuf *)
{
    return 0;
}
int csl_pickup_config(element *, const location *, const oid_entry *, csl_entry *, int)
{
    return -1;
}
int csl_oid_value_get(const location *, csl_value *, uint32_t, int, sbuf *)
{
    return -1;
}
int csl_configure_object(const location *, const char *, uint32_t)
{
    return 0;
}
// Reports success but leaves the maps alone, so values set earlier survive a restore.
int csl_restore_defaults(const location *, element *, sbuf *, int)
{
    return 0;
}
int restore_table_defaults(const location *, element *, sbuf *, uint32_t)
{
    return 0;
}

// A tag that was never set reads as 0 with success. Using find() keeps such a read from adding an
// entry.
int csl_integer_get(const location *, uint32_t tag, int32_t *value, int, sbuf *)
{
    std::lock_guard<std::mutex> lock(store_mu);
    auto it = integers.find(tag);
    *value = it == integers.end() ? 0 : it->second;
    return 0;
}
int csl_integer_set(const location *, uint32_t tag, int32_t value, int, sbuf *)
{
    std::lock_guard<std::mutex> lock(store_mu);
    integers[tag] = value;
    return 0;
}
// Hands out a heap copy that the caller has to free. It is made under the lock, since the
// reference into the map is only protected while the lock is held.
int csl_string_get(const location *, uint32_t tag, char **text, int32_t *length, int)
{
    std::lock_guard<std::mutex> lock(store_mu);
    const std::string &s = strings[tag];
    *text = strdup(s.c_str());
    if (!*text)
        return -1;
    *length = static_cast<int32_t>(s.size());
    return 0;
}
int csl_string_set(const location *, uint32_t tag, const char *text, int32_t length, int, sbuf *)
{
    // A negative length would turn into a huge size_t in the cast below and lift the bound on
    // strnlen.
    if (length < 0)
        return -1;
    std::lock_guard<std::mutex> lock(store_mu);
    // Stops at the first NUL or at length, whichever comes first: "abc" with length 10 stores
    // three characters, and an unterminated buffer is not read past length.
    strings[tag].assign(text, strnlen(text, static_cast<size_t>(length)));
    return 0;
}
int csl_octet_string_get(const location *, uint32_t tag, MIB_OctetString *buf, int, sbuf *)
{
    std::lock_guard<std::mutex> lock(store_mu);
    const std::string &s = strings[tag];
    // A longer value is cut to the caller's buffer without an error: 10 stored bytes with max_len
    // 6 give 6 bytes and cur_len 6. No terminator is added.
    size_t n = std::min(s.size(), static_cast<size_t>(buf->max_len));
    memcpy(buf->data, s.data(), n);
    buf->cur_len = static_cast<uint32_t>(n);
    return 0;
}
int csl_octet_string_set(const location *, uint32_t tag, const MIB_OctetString *buf, int, sbuf *)
{
    std::lock_guard<std::mutex> lock(store_mu);
    // Takes cur_len bytes as they are, NULs included, into the same map the string calls use.
    strings[tag].assign(reinterpret_cast<const char *>(buf->data), buf->cur_len);
    return 0;
}

void audit_csl(const location *, uint32_t, const oid_value *, int) {}
void auditf(const location *, const char *, ...) {}
// Takes the text, as the real record of the last failure does.
void SysLastSetFailureSet(char *text)
{
    // The text must come from malloc or a relative such as strdup, and the caller must not use it
    // afterwards.
    free(text);
}
const char *csl_secret_mask(uint32_t)
{
    return nullptr;
}

int map(const char *, const char *, const char *, int, int, sbuf *message)
{
    sbprintf(message, "no ports to map\n");
    return -1;
}
// Only the count is echoed; the pairs themselves are not read.
int bulk_map(const zone_map_pair *, int count, int, int, sbuf *message)
{
    sbprintf(message, "%d pairs, no ports to map\n", count);
    return -1;
}

// ---- the caller and the host ---------------------------------------------------------------

int xmlrpc_get_peer(xmlrpc_peer *peer)
{
    *peer = {1, 1, 0, 0, 1};
    return 0;
}
int caller_is_restricted(void)
{
    return 0;
}
int xmlrpc_peer_line_due(const xmlrpc_peer *, int)
{
    return 1;
}
// Lets each location through, so the code behind the check gets exercised.
int _server_side_is_loc_authed(const location *, int, sbuf *)
{
    return 1;
}

int spawn(int, const char *, ...)
{
    return 0;
}
int spawn_fd(int, int, const char *, ...)
{
    return 0;
}
int rdate(const char *)
{
    return -1;
}
int clock_set_time_of_day(const struct timeval *)
{
    return 0;
}
int dhcp_client_get(ip_interface *)
{
    return 0;
}
// Fills in only the address and netmask; other fields keep what the caller put there.
int if_config_get_addrs(ip_interface *ip)
{
    ip->address = 0x0a000001;
    ip->netmask = 0xffffff00;
    return 0;
}
int sys_get_if_config_csl(ip_interface *ip)
{
    // Shares the function above, so the stored and the live settings always agree.
    return if_config_get_addrs(ip);
}
int ip_interface_update(sbuf *)
{
    return 0;
}
const char *mgmt_if_name(void)
{
    return "eth0";
}
version_record *get_version_record(void)
{
    // One zeroed record serves all callers, so the pointer stays valid and anything written
    // through it is seen by the next caller.
    static version_record record = {};
    return &record;
}
