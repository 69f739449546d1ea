// The slot context of remote-managed modules: its plug-in and plug-out,
// detection of the module and of the remote slot that stands for its peer,
// readiness, the configured mark, reset, the one-shot configuration block,
// the getters every family shares, the hook dispatchers and the role
// predicates the other remote-management code asks.
//
// The context is the slot's pmem (layout in rm.h): the status image the
// polls fill, then the rm block, then the configuration items.  A remote
// slot has a context of its own and reaches the module through its local
// module's devices.
#include "sbtd/slots/rm/rm.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/ops.h"
#include "sbtd/core/seams.h"
#include "sbtd/csl/codes.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/ports/sfp_gbic.h"

#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The mark's bit functions: the module's own, and on a local module the
// mark of the peer behind it.
constexpr uint32_t RM_FUNC_MARK = 224;
constexpr uint32_t RM_FUNC_REMOTE_MARK = 225;

// Reset kinds and the byte command 14 carries for each.
constexpr int32_t RM_RESET_KIND_A = 5;
constexpr int32_t RM_RESET_KIND_B = 7;
constexpr uint8_t RM_RESET_BYTE_A = 27;
constexpr uint8_t RM_RESET_BYTE_B = 29;

// Readiness: the first bytes of the controller's status window.
constexpr uint32_t RM_READY_DEV = 0x59;
constexpr int RM_READY_BYTES = 4;

constexpr int32_t RM_SUPPORTS_EFM = 2;
constexpr int32_t RM_UPGRADABLE = 2;
constexpr int32_t RM_NOT_UPGRADABLE = 1;
constexpr int RM_MAC_SIZE = 6;
constexpr int RM_SFP_REREAD_PORTS = 4;     // ports whose pluggable data plug-in marks for a read

// Where pages 0-3 of a port's pluggable data start in its 256 bytes.
constexpr int rm_pluggable_pages[] = {0, 64, 96, 128};

// The largest configuration block a command frame carries.
constexpr int RM_ONESHOT_MAX = 250;

// The remote board ids a local module reports and the type codes of the
// remote slots they stand for.
struct rm_remote_type {
    uint8_t board;
    int32_t type;
};
constexpr rm_remote_type rm_remote_types[] = {
    {1, 369},   {2, 370},   {3, 371},   {19, 375},  {21, 376},  {35, 545},  {129, 429},
    {130, 427}, {131, 428}, {132, 435}, {133, 433}, {134, 434}, {0, 0},
};

// Board ids of the general status that are the peer's own; those that
// carry it in byte 12 instead.
constexpr uint8_t rm_board_ids_direct[] = {19, 21, 23, 35};
constexpr uint8_t rm_board_ids_sub[] = {14, 255};

struct rm_type_range {
    int32_t first, last;
};
constexpr rm_type_range rm_yv_types[] = {{369, 371}, {375, 376}, {418, 419}, {427, 429},
                                        {433, 435}, {545, 545}, {100427, 100429}};
constexpr rm_type_range rm_t1e1_types[] = {{369, 371}, {427, 429}, {433, 435}, {100427, 100429}};

const char *rm_at(const element *e) { return e->loc.text; }

// The status image of an element with an rm block.
uint8_t *rm_image(const element *e)
{
    return get_rm(e) ? e->pmem->bank : nullptr;
}

// A bit function read as a flag: false when the read fails.
bool rm_bit(element *e, uint32_t func, int get_op)
{
    uint32_t v = 0;
    return e && bitGet(e, func, 0, &v, get_op) == 0 && v != 0;
}

bool rm_co_status_is(element *slot, uint8_t status)
{
    const uint8_t *image = rm_image(slot);
    return image && image[RM_IMG_GEN_STATUS + RM_GEN_CO_STATUS] == status;
}

bool rm_locrem_bit(element *slot, int byte, uint8_t bit)
{
    const uint8_t *image = rm_image(slot);
    return image && (image[RM_IMG_LOCREM_STATUS + byte] & bit) != 0;
}

bool rm_loopback(element *slot)
{
    return rm_bit(slot, SLOT_USER_LPBK, GET_OP_OPER) || rm_bit(slot, SLOT_TRUNK_LPBK, GET_OP_OPER);
}

bool rm_type_in(const element *slot, const rm_type_range *ranges, size_t n)
{
    int32_t t = to_slot(slot)->module_type;
    for (size_t i = 0; i < n; i++)
        if (t >= ranges[i].first && t <= ranges[i].last)
            return true;
    return false;
}

// The hooks of the local module a port answers to.
const RmHooks *rm_local_hooks(element *port)
{
    element *local = rm_local_module(port->parent);
    return local ? rm_hooks(local) : nullptr;
}

// A remote port on the trunk that leads back to its local module.
bool rm_remote_trunk_port(element *port)
{
    if (!isRemote(port))
        return false;
    const RmHooks *h = rm_local_hooks(port);
    return h && h->IsActiveTrunkPort && h->IsActiveTrunkPort(port);
}

// The loader record every remote-managed slot carries, idle.
int rm_new_loader(element *slot)
{
    freeLoader(slot->loader);
    slot->loader = static_cast<Loader *>(calloc(1, sizeof(Loader)));
    LoaderReq *req = static_cast<LoaderReq *>(calloc(1, sizeof(LoaderReq)));
    if (!slot->loader || !req) {
        free(req);
        free(slot->loader);
        slot->loader = nullptr;
        sbmlog(LOG_ERR, nullptr, "%s: %s no memory for the loader\n", __func__, rm_at(slot));
        return -1;
    }
    req->status = LOADER_IDLE;
    slot->loader->req = req;
    return 0;
}

// The configuration items seeded at plug-in.  The role is the module's
// own; a remote slot's is the opposite of its local module's.
void rm_seed_items(element *slot, uint8_t *bank, int ports)
{
    bool cpe;
    if (isRemote(slot)) {
        element *local = rm_local_module(slot);
        cpe = !(local && RmIsCpe(local));
    } else {
        cpe = RmIsCpe(slot);
    }
    uint8_t role = cpe ? RM_ROLE_CPE : 0;
    uint8_t number = static_cast<uint8_t>(slot->id);
    uint8_t *item = bank + RM_SLOT_CFG;
    item[RM_CFG_TYPE] = RM_CFG_ITEM_SLOT;
    item[RM_CFG_LENGTH] = RM_SLOT_CFG_SIZE;
    item[RM_CFG_VER] = RM_CFG_VERSION;
    item[RM_CFG_SLOT] = number;
    item[RM_CFG_ROLE] = role;
    item[RM_CFG_FLAGS] = RM_SLOT_CFG_CO_ENABLED;
    item[RM_CFG_PREFERRED_PORT] = RM_SLOT_CFG_USER_PORT;
    for (int p = 1; p <= ports; p++) {
        item = bank + rm_port_cfg_at(p);
        item[RM_CFG_TYPE] = RM_CFG_ITEM_PORT;
        item[RM_CFG_LENGTH] = RM_PORT_CFG_SIZE;
        item[RM_CFG_VER] = RM_CFG_VERSION;
        item[RM_CFG_SLOT] = number;
        item[RM_CFG_ROLE] = role;
        item[RM_CFG_PORT] = static_cast<uint8_t>(p);
        item[RM_CFG_FLAGS] = RM_PORT_CFG_ENABLED;
    }
}

// The ports a context was sized for.
int rm_context_ports(const element *e)
{
    return (e->pmem->nregs - RM_CONTEXT_SIZE) / RM_PORT_CFG_SIZE + 1;
}

// The configuration item of port p in a context; none, with a log line,
// when the context has no room for it.
const uint8_t *tlv_from_pi(const element *ctx, int p)
{
    int max = rm_context_ports(ctx);
    if (p < 1 || p > max) {
        sbmlog(LOG_ERR, nullptr, "tlv_from_pi(%s) failed! max %d!\n", rm_at(ctx), max);
        return nullptr;
    }
    return ctx->pmem->bank + rm_port_cfg_at(p);
}

// One half of the configuration block: the slot item, then the items of
// ports 1 .. ports from ctx.  False when ctx lacks one.
bool rm_copy_items(uint8_t *half, const element *ctx, int ports)
{
    memcpy(half, ctx->pmem->bank + RM_SLOT_CFG, RM_SLOT_CFG_SIZE);
    for (int p = 1; p <= ports; p++) {
        const uint8_t *item = tlv_from_pi(ctx, p);
        if (!item)
            return false;
        memcpy(half + RM_SLOT_CFG_SIZE + RM_PORT_CFG_SIZE * (p - 1), item, RM_PORT_CFG_SIZE);
    }
    return true;
}

}  // namespace

// ---- hook dispatchers -------------------------------------------------------------------------

int rm_hook_IsConfigAllowed(element *slot, element *port, int code)
{
    const RmHooks *h = get_rm(slot) ? rm_hooks(slot) : nullptr;
    return h && h->IsConfigAllowed ? h->IsConfigAllowed(slot, port, code) : 1;
}

bool rm_hook_IsTrunkPort(element *port)
{
    const RmHooks *h = rm_hooks(port);
    return h && h->IsTrunkPort && h->IsTrunkPort(port);
}

bool rm_hook_IsActiveTrunkPort(element *port)
{
    const RmHooks *h = rm_hooks(port);
    return h && h->IsActiveTrunkPort && h->IsActiveTrunkPort(port);
}

element *rm_hook_GetActiveTrunkPort(element *slot)
{
    const RmHooks *h = rm_hooks(slot);
    return h && h->GetActiveTrunkPort ? h->GetActiveTrunkPort(slot) : nullptr;
}

int rm_hook_PortToInterface(element *port, uint8_t *out)
{
    const RmHooks *h = rm_hooks(port);
    return h && h->PortToInterface ? h->PortToInterface(port, out) : -1;
}

int rm_hook_PortToPortNum(element *port, uint8_t *out)
{
    const RmHooks *h = rm_hooks(port);
    return h && h->PortToPortNum ? h->PortToPortNum(port, out) : -1;
}

bool rm_hook_IsPortPollAllowed(element *port, int kind)
{
    const RmHooks *h = rm_hooks(port);
    return h && h->IsPortPollAllowed && h->IsPortPollAllowed(port, kind);
}

// ---- roles --------------------------------------------------------------------------------------

bool RmIsActiveCo(element *slot) { return rm_co_status_is(slot, RM_CO_ACTIVE); }
bool RmIsInactiveCo(element *slot) { return rm_co_status_is(slot, RM_CO_INACTIVE); }
bool RmIsUndefinedCo(element *slot) { return rm_co_status_is(slot, RM_CO_UNDEFINED); }
bool RmOamIsStable(element *slot) { return rm_locrem_bit(slot, RM_LOCREM_OAM, RM_LOCREM_OAM_STABLE); }
bool RmActiveTrunkLinkIsUp(element *slot) { return rm_locrem_bit(slot, RM_LOCREM_TRUNK, RM_LOCREM_TRUNK_UP); }

bool RmIsHCStatsType(element *port)
{
    const uint8_t *rm = port ? get_rm(port->type == ELEMENT_PORT ? port->parent : port) : nullptr;
    return rm && rm_has_feature(rm, RM_FEAT_STAGE2);
}

bool RmIsSolo(element *slot) { return rm_bit(slot, SLOT_SOLO, GET_OP_JUMPER); }
bool RmIsCpe(element *slot) { return !RmIsSolo(slot) && rm_bit(slot, SLOT_CPE, GET_OP_JUMPER); }
bool RmIsDualHomed(element *slot) { return rm_bit(slot, SLOT_DUAL_HOMING, GET_OP_OPER); }
bool RmCoCpeChanged(element *slot) { return rm_bit(slot, SLOT_CO_CPE_CHANGED, GET_OP_OPER); }

bool RmIsPollable(element *slot)
{
    const uint8_t *rm = get_rm(slot);
    if (!rm || !rm_has_state(rm, RM_STATE_GEN_STATUS))
        return false;
    return isRemote(slot) == RmIsCpe(slot);
}

bool RmIsReadWrite(element *slot)
{
    const uint8_t *rm = get_rm(slot);
    if (!rm || !rm_has_state(rm, RM_STATE_GEN_STATUS))
        return false;
    if (rm_bit(slot, SLOT_MNG_DISABLE, GET_OP_JUMPER))
        return false;
    if (RmIsSolo(slot))
        return true;
    if (isRemote(slot) && rm_bit(rm_local_module(slot), SLOT_MNG_DISABLE, GET_OP_JUMPER))
        return false;
    return isRemote(slot) == RmIsCpe(slot);
}

bool RmAnyLoopbackActive(element *slot)
{
    if (rm_loopback(slot))
        return true;
    element *peer = nullptr;
    if (isRemote(slot)) {
        peer = rm_local_module(slot);
    } else {
        element *trunk = rm_hook_GetActiveTrunkPort(slot);
        if (trunk && (trunk->flags & ELEM_REMOTE_PEER))
            peer = trunk->remote_child;
    }
    return peer && rm_loopback(peer);
}

bool RmIsYv(element *slot) { return rm_type_in(slot, rm_yv_types, std::size(rm_yv_types)); }
bool RmIsT1E1(element *slot) { return rm_type_in(slot, rm_t1e1_types, std::size(rm_t1e1_types)); }

void RmSetPolling(element *slot, bool on)
{
    uint8_t *rm = get_rm(slot);
    if (!rm || rm_has_state(rm, RM_STATE_POLLING) == on)
        return;
    rm_set_state(rm, RM_STATE_POLLING, on);
    sbmlog(LOG_WARNING, nullptr, "%s: Polling %s\n", rm_at(slot), on ? "enabled" : "disabled");
}

uint8_t RmGetRemBoardId(const uint8_t *gen_status)
{
    uint8_t board = gen_status[0];
    if (std::find(std::begin(rm_board_ids_direct), std::end(rm_board_ids_direct), board) !=
        std::end(rm_board_ids_direct))
        return board;
    if (std::find(std::begin(rm_board_ids_sub), std::end(rm_board_ids_sub), board) != std::end(rm_board_ids_sub))
        return gen_status[RM_GEN_REMOTE_BOARD];
    sbmlog(LOG_DEBUG, nullptr, "unknown remote board id (%d.%d)\n", board, gen_status[RM_GEN_REMOTE_BOARD]);
    return 0;
}

int32_t RmGetRemSlotType(element *local)
{
    const uint8_t *rm = get_rm(local);
    if (!rm)
        return 0;
    uint8_t board = rm[RM_REMOTE_BOARD_ID];
    for (const rm_remote_type &t : rm_remote_types)
        if (t.board == board)
            return t.type;
    sbmlog(LOG_DEBUG, nullptr, "%s unknown remote slot type %d\n", rm_at(local), board);
    return board;
}

// ---- life cycle ---------------------------------------------------------------------------------

int rm_slot_plugin(element *slot)
{
    SB_ASSERT(slot->type == ELEMENT_SLOT);
    slot->flags |= ELEM_KEEPS_CONFIG;
    // A driver may keep more port items than it has ports (those of a line
    // module standing beside it).
    int ports = std::max(slot->nmaxchildren, static_cast<int>(to_slot(slot)->port_data_rows));
    Regs *pmem = reallocRegs(slot->pmem, rm_context_size(ports), 8);
    if (!pmem) {
        sbmlog(LOG_ERR, nullptr, "%s: %s no memory for the slot context\n", __func__, rm_at(slot));
        return -1;
    }
    slot->pmem = pmem;
    memset(pmem->bank, 0, static_cast<size_t>(pmem->nregs));
    memset(pmem->dirty, 0, static_cast<size_t>(pmem->nregs));
    slot->flags |= ELEM_STATE_IN_PMEM;
    uint8_t *rm = get_rm(slot);
    rm[RM_SLOT_NUMBER] = static_cast<uint8_t>(slot->id);
    rm_set_state(rm, RM_STATE_POLLING, true);
    rm[RM_CO_STATUS] = RM_CO_STATUS_NONE;
    rm_set_features(rm, RM_FEAT_GREET_PENDING, true);
    for (int p = 0; p < std::min(ports, RM_SFP_REREAD_PORTS); p++)
        rm[RM_SFP_CHANGE + p] = RM_PLUGGABLE_REREAD;
    // A remote element talks as its local module negotiated.
    if (isRemote(slot)) {
        element *local = rm_local_module(slot);
        const uint8_t *lrm = local ? get_rm(local) : nullptr;
        if (lrm)
            rm_set_features(rm, rm_features(lrm) & (RM_FEAT_CKSUM | RM_FEAT_HS), true);
    }
    rm_seed_items(slot, pmem->bank, ports);
    if (rm_new_loader(slot) != 0)
        return -1;
    return default_slot_plugin(slot);
}

int RmInitSlot(element *slot)
{
    if (!get_rm(slot))
        return 0;
    if (!isRemote(slot))
        RmCheckSlotNumberSet(slot);
    RmPollLocRemStatus(slot);
    return RmPollGenStatus(slot, rm_image(slot));
}

int rm_slot_plugout(element *slot)
{
    uint8_t *rm = get_rm(slot);
    if (rm && isRemote(slot)) {
        // The local module asks its peer's general status again.
        element *local = rm_local_module(slot);
        if (uint8_t *lrm = local ? get_rm(local) : nullptr) {
            lrm[RM_REMOTE_BOARD_ID] = 0;
            rm_set_features(lrm, RM_FEAT_PEER_SEEN, false);
        }
    }
    if (rm && rm_has_state(rm, RM_STATE_FILE_LIST)) {
        rm_rel_slot_list(slot);
        rm_set_state(rm, RM_STATE_FILE_LIST, false);
    }
    return default_slot_plugout(slot);
}

void rm_port_detect(element *port, int flags, int forced_idc)
{
    if (!isRemote(port)) {
        element *slot = port->parent;
        bool peer = RmOamIsStable(slot) && rm_hook_IsActiveTrunkPort(port) &&
                    (rm_co_status_is(slot, RM_CO_ACTIVE) || rm_co_status_is(slot, RM_CO_INACTIVE) ||
                     rm_co_status_is(slot, RM_CO_LINKED));
        if (peer)
            port->flags |= ELEM_REMOTE_PEER;
        else
            port->flags &= ~ELEM_REMOTE_PEER;
    }
    default_port_detect(port, flags, forced_idc);
}

void rm_slot_detect(element *e, int flags, int forced_idc)
{
    if (e->type == ELEMENT_PORT) {
        rm_port_detect(e, flags, forced_idc);
        return;
    }
    const uint8_t *rm = get_rm(e);
    if (!isRemote(e)) {
        if (rm && rm_has_state(rm, RM_STATE_RESET))
            e->flags &= ~ELEM_PRESENT;
        else
            default_slot_detect(e, flags, forced_idc);
        return;
    }
    // The peer shows through its local module's report; it is reached over
    // that module's bus and never probed on the backplane.
    element *local = rm_local_module(e);
    int32_t type = local ? RmGetRemSlotType(local) : 0;
    if (type == 0) {
        e->flags &= ~ELEM_PRESENT;
        return;
    }
    e->_idc = type;
    e->idc = type;
    if (!(e->flags & ELEM_PRESENT)) {
        e->flags |= ELEM_PRESENT | ELEM_NOT_DETECTED;
        e->devid = local->devid;
        e->main_devid = local->main_devid;
        e->xfer_devid = local->xfer_devid;
        e->i2c_channel = local->i2c_channel;
        e->i2c_speed = local->i2c_speed;
        e->flags = (e->flags & ~(ELEM_CRC | ELEM_CRC_SIZE_MASK)) | (local->flags & (ELEM_CRC | ELEM_CRC_SIZE_MASK));
        e->opslo = &asbt_opslo;
    }
    if (rm && rm_has_state(rm, RM_STATE_RESET))
        e->flags &= ~ELEM_PRESENT;
}

int rm_dflt_slot_is_ready(element *slot)
{
    uint8_t b[RM_READY_BYTES] = {};
    con_open(slot, CON_ID_REGS);
    i2c_cmd c = {0, RM_READY_DEV, 0, RM_READY_BYTES, TARGET_BACKPLANE, b};
    int rc = generic_i2c(slot, &c);
    con_close();
    uint32_t v = get_be32(b);
    if (rc == RM_READY_BYTES && v != 0) {
        sbmlog(LOG_DEBUG, nullptr, "%s: %s success (%08x)\n", __func__, rm_at(slot), v);
        return 1;
    }
    sbmlog(LOG_INFO, nullptr, "%s: %s failed\n", __func__, rm_at(slot));
    return 0;
}

int rm_slot_firstpoll(element *slot)
{
    return default_firstpoll(slot);
}

int rm_port_plugin(element *port)
{
    port->flags |= ELEM_KEEPS_CONFIG;
    // The remote trunk port and the local port its slot was found behind.
    element *local_port = port->parent ? port->parent->remote_parent : nullptr;
    if (local_port && rm_remote_trunk_port(port)) {
        port->remote_link = local_port;
        local_port->remote_link = port;
    }
    if (sg_port_code(port) == SG_CODE_SFP)
        return sg_port_plugin(port);
    return default_port_plugin(port);
}

int rm_port_plugout(element *port)
{
    if (rm_remote_trunk_port(port)) {
        if (port->remote_link && port->remote_link->remote_link == port)
            port->remote_link->remote_link = nullptr;
        port->remote_link = nullptr;
    }
    return default_port_plugout(port);
}

// ---- mark, reset, configuration block --------------------------------------------------------------

int rm_slot_set_mark(element *slot)
{
    if (!get_rm(slot))
        return 0;
    const uint8_t on = 1;
    return rm_set_cmd_message(slot, isRemote(slot) ? RM_CMD_SET_REMOTE : RM_CMD_SET_LOCAL, RM_SET_MARK, &on, 1);
}

int rm_slot_clear_mark(element *slot)
{
    if (!get_rm(slot))
        return 0;
    const uint8_t off = 0;
    rm_set_cmd_message(slot, isRemote(slot) ? RM_CMD_SET_REMOTE : RM_CMD_SET_LOCAL, RM_SET_MARK, &off, 1);
    if (isRemote(slot)) {
        element *local = rm_local_module(slot);
        if (uint8_t *image = local ? rm_image(local) : nullptr)
            image[RM_IMG_CPE_CONFIGURED] &= static_cast<uint8_t>(~RM_CPE_CONFIGURED);
    }
    return rm_clear_hs(slot, RM_HS_STAT, __func__, 0);
}

int rm_slot_get_mark(element *slot, int *mark)
{
    element *e = isRemote(slot) ? rm_local_module(slot) : slot;
    uint32_t v = 0;
    if (!e || RmReadLocRemStatus(e) != 0)
        return -1;
    // The peer is reached through the module: while the module shows
    // itself swapped, its plug-in afresh takes the peer along.
    if (e != slot && (bitGet(e, RM_FUNC_MARK, 0, &v, GET_OP_OPER) != 0 || (!v && (e->flags & ELEM_MARK_READ))))
        return -1;
    if (bitGet(e, isRemote(slot) ? RM_FUNC_REMOTE_MARK : RM_FUNC_MARK, 0, &v, GET_OP_OPER) != 0)
        return -1;
    *mark = static_cast<int>(v);
    return 0;
}

int rm_slot_set_reset(element *slot, int32_t kind, int set_op)
{
    uint8_t *rm = get_rm(slot);
    if (!rm || !is_manageable(slot) || !rm_hook_IsConfigAllowed(slot, nullptr, RM_CFG_RESET_ITEM) ||
        (kind != RM_RESET_KIND_A && kind != RM_RESET_KIND_B))
        return CSL_REFUSED;
    if (set_op != SET_OP_COMMIT)
        return 0;
    const uint8_t how = kind == RM_RESET_KIND_A ? RM_RESET_BYTE_A : RM_RESET_BYTE_B;
    if (rm_cmd_message(slot, RM_CMD_RESET, &how, 1) != 0)
        return -1;
    // The module goes away: detection reports the slot absent from now on.
    rm_set_state(rm, RM_STATE_RESET, true);
    return 0;
}

bool rm_oneshot_waits_for_status(element *slot)
{
    const uint8_t *rm = get_rm(slot);
    if (!rm || rm_has_state(rm, RM_STATE_GEN_STATUS))
        return false;
    slot->flags |= ELEM_ONESHOT_CFG;
    return true;
}

int rm_slot_exec_oneshot_cfg(element *slot)
{
    if (!get_rm(slot) || rm_oneshot_waits_for_status(slot) || !RmIsReadWrite(slot))
        return 0;
    element *local = rm_local_module(slot);
    if (!local || !get_rm(local))
        return 0;
    int ports = slot->nmaxchildren;
    int half = RM_SLOT_CFG_SIZE + RM_PORT_CFG_SIZE * ports;
    if (2 * half > RM_ONESHOT_MAX) {
        sbmlog(LOG_ERR, nullptr, "%s: %s configuration block of %d bytes too long\n", __func__, rm_at(slot),
               2 * half);
        return 1;
    }
    // The module's items first; the peer's half only for a CPE (a local CPE
    // repeats its own), else zero.
    uint8_t body[RM_ONESHOT_MAX] = {};
    if (!rm_copy_items(body, local, ports))
        return 1;
    if (RmIsCpe(slot) && !rm_copy_items(body + half, slot, ports))
        return 1;
    int rc = rm_cmd_message(slot, RM_CMD_SLOT_CFG, body, 2 * half);
    if (rc == 0)
        rm_slot_set_mark(slot);
    else
        slot->flags |= ELEM_ONESHOT_CFG;
    return rc;
}

// ---- getters ------------------------------------------------------------------------------------------

int rm_slot_get_mac_address(element *slot, MIB_OctetString *value, int)
{
    value->cur_len = 0;
    const uint8_t *image = rm_image(slot);
    if (!image || value->max_len < RM_MAC_SIZE)
        return 0;
    memcpy(value->data, image + RM_IMG_GEN_STATUS + RM_GEN_MAC, RM_MAC_SIZE);
    value->cur_len = RM_MAC_SIZE;
    return 0;
}

int rm_slot_get_upgradable(element *slot, int32_t *value, int)
{
    *value = !isRemote(slot) && !RmIsCpe(slot) ? RM_UPGRADABLE : RM_NOT_UPGRADABLE;
    return 0;
}

void rm_slot_get_SupportsEfm(element *, int32_t *value)
{
    *value = RM_SUPPORTS_EFM;
}

int rm_port_get_SupportsEfm(element *, int32_t *value)
{
    *value = RM_SUPPORTS_EFM;
    return 0;
}

int rm_port_get_pluggables_data(element *port, int page, int offset, uint8_t *buf, int n)
{
    const uint8_t *image = port ? rm_image(port->parent) : nullptr;
    if (!image || page < 0 || page >= static_cast<int>(std::size(rm_pluggable_pages)) || port->id < 1 ||
        port->id > RM_IMG_PORTS || offset < 0 || n < 0)
        return 0;
    // Only what lies in the port's 256 bytes.
    int from = rm_pluggable_pages[page] + offset;
    n = std::min(n, std::max(0, RM_PLUGGABLE_SIZE - from));
    if (n > 0)
        memcpy(buf, image + rm_pluggable_at(port->id) + from, static_cast<size_t>(n));
    return n;
}

// ---- remote locations --------------------------------------------------------------------

namespace {

int32_t rm_peer_word(const element *peer, rm_loc_word w)
{
    switch (w) {
    case RM_LOC_CHASSIS:
        return loc_chassis(&peer->loc);
    case RM_LOC_SLOT:
        return loc_slot(&peer->loc);
    default:
        return loc_port(&peer->loc);
    }
}

}  // namespace

int rm_remote_location(element *e, rm_loc_word w, int32_t *value, int get_op,
                       rm_loc_source (*source)(const element *port, rm_loc_word w))
{
    SB_ASSERT_TEXT(e && e->type == ELEMENT_PORT, "elem->type==ELEMENT_PORT");
    switch (get_op) {
    case GET_OP_ADMIN:
        return NOT_IN_CSL;
    case GET_OP_DEFAULT:
        return CSL_NO_DEFAULT;
    case GET_OP_JUMPER:
        *value = 0;
        return 0;
    case GET_OP_OPER:
        break;
    default:
        return 0;
    }
    if (e->remote_link) {
        *value = rm_peer_word(e->remote_link, w);
        return 0;
    }
    switch (source(e, w)) {
    case RM_LOC_NONE:
        return 0;
    case RM_LOC_OWN: {
        const port *pt = to_port(e);
        *value = w == RM_LOC_CHASSIS ? pt->rm_chassis : w == RM_LOC_SLOT ? pt->rm_slot : pt->rm_port;
        return 0;
    }
    case RM_LOC_PARTNER:
        break;
    }
    element *other = findChild(e->parent, loc_port(&e->loc) == 1 ? 2 : 1, ELEMENT_PORT, 0);
    element *peer = other ? other->remote_link : nullptr;
    if (!peer)
        return 0;
    *value = w == RM_LOC_PORT ? (loc_port(&peer->loc) == 1 ? 2 : 1) : rm_peer_word(peer, w);
    return 0;
}

rm_loc_source rm_loc_pair_source(const element *port, rm_loc_word)
{
    int32_t p = loc_port(&port->loc);
    return p == 1 || p == 2 ? RM_LOC_PARTNER : RM_LOC_OWN;
}

int rm_port_get_rm_chassis(element *e, int32_t *value, int get_op)
{
    return rm_remote_location(e, RM_LOC_CHASSIS, value, get_op, rm_loc_pair_source);
}
int rm_port_get_rm_slot(element *e, int32_t *value, int get_op)
{
    return rm_remote_location(e, RM_LOC_SLOT, value, get_op, rm_loc_pair_source);
}
int rm_port_get_rm_port(element *e, int32_t *value, int get_op)
{
    return rm_remote_location(e, RM_LOC_PORT, value, get_op, rm_loc_pair_source);
}
