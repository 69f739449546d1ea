// bridgewd's start-up, its on/off cycle and the one-second periods.
#include "bridgewd/bridgewd/bridgewd.h"

#include "bridgewd/engine/stp_in.h"
#include "libtoolrpc/toolrpc.h"
#include "bridgewd/sw/sw.h"
#include "libbuslink/bridge.h"
#include "libbuslink/buslink.h"
#include "libhearth/byteorder.h"
#include "libhearth/clock.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libhearth/netif.h"
#include "libmgmtbus/mgmtbus.h"
#include "simhw/simhw.h"
#include "simhw/simswitch.h"

#include <net/if.h>

namespace {

constexpr const char STP_APP[] = "lmp";
// Interrupt mask of the management module's device: its two bytes.
constexpr uint8_t STP_IRQ_MASK[2] = {0x00, 0x04};

// The sim driver answers only where simulation set up its board.
const i2c_driver *const stp_i2c_drivers[] = {&i2c_sim_driver,  &i2c_tavnm_driver, &i2c_bridge_driver,
                                             &i2c_fpga_driver, &i2c_stub_driver,  nullptr};

const events_thread_params stp_events_params = {
    .priority = 6,
    .nevents = 25,
    .wait_ms = 2000,
    .audit = 0,
    .from_start = 1,
};

// Off: every port forwards and the network is up until spanning tree is
// wanted again.
void stp_off(void)
{
    sw_non_stp();
    stp_network_up();
    while (!stp_enabled)
        clock_sleep(1);
    stp_network_down();
}

void stp_on(void)
{
    int irq = open_irq();
    if (irq >= 0)
        set_irq_mask(irq, get_be16(STP_IRQ_MASK));
    int cache = 0;
    uint8_t group_mac[6];
    stp_out_get_dst_mac(group_mac);
    if (sw_stp_init(group_mac) != 0) {
        if (irq >= 0)
            close_irq(irq);
        stp_enabled = 0;
        return;
    }
    sw_periodic();
    if (int rc = stp_set_instance_state(1))
        sbmlog(3, nullptr, "can't enable: %s\n", stp_in_get_error_explanation(rc));
    while (stp_enabled)
        stp_one_second_period(sw_get_fd(), irq, &cache, poll);
    stp_network_down();
    if (irq >= 0)
        close_irq(irq);
    if (int rc = stp_set_instance_state(0))
        sbmlog(3, nullptr, "can't disable: %s\n", stp_in_get_error_explanation(rc));
}

}  // namespace

void init_stp(void)
{
    mlog_set_ident(STP_APP);
    common_startup();
    rpc_init(STP_APP);
    while (rpc_ping_noblock() != 0)
        clock_sleep(1);
    sbmlog(7, nullptr, "bridgewd starting\n");
    if (is_simulation()) {
        // The board is this process's own, and so are its bus locks.
        sim_private_ipc();
        simsw_begin();
    }
    i2c_probe(stp_i2c_drivers);
    if_config_flag(SW_IFNAME, IFF_UP, 1);
    nm_kdn_init();

    stp_engine_start();

    int32_t lmp = 0;
    if (rpcGetInteger(&system_location, TAG_STP_LMP, &lmp, GET_OP_ADMIN) != 0) {
        sbmlog(3, nullptr, "%s: failed to get CSL(tqsTorvSysLmp) state", "init_stp");
        lmp = 0;
    }
    stp_set_enabled(lmp);
    start_events_thread(stp_event_callback, &stp_events_params, nullptr);
}

void stp_engine_start(void)
{
    stp_engine_program()->out = &sw_stp_out;
    stp_in_init(NPORTS);
    port_bitmap ports;
    stp_out_get_all_ports_bmp(&ports);
    stp_in_stpm_create(STP_INSTANCE, STP_INSTANCE_NAME, STP_PORT_BASED, &ports, nullptr);
}

int stp_set_instance_state(uint32_t uid_en)
{
    stpm_cfg cfg = {};
    cfg.mask = BR_CFG_STATE;
    cfg.uid_en = uid_en;
    return stp_in_stpm_set_cfg(STP_INSTANCE, &cfg);
}

void stp_cycle(void)
{
    // One reading: the events thread may switch it between the line and
    // the choice, which would then disagree.
    const bool on = stp_enabled != 0;
    sbmlog(7, nullptr, "stp is %sabled!\n", on ? "en" : "dis");
    if (on)
        stp_on();
    else
        stp_off();
}

void stp_main_loop(void)
{
    for (;;)
        stp_cycle();
}

void stp_one_second_period(int sock, int irq, int *cache, stp_poll_fn poll_fn)
{
    pollfd fds[2] = {{sock, POLLIN, 0}, {irq, POLLIN, 0}};
    // An error on the packet socket (ENETDOWN while eth0 is down) makes poll
    // answer at once until a receive consumes it: it counts as input.
    constexpr short SOCK_READY = POLLIN | POLLERR | POLLHUP;
    int64_t start = clock_monotonic_ms();
    int64_t now = start;
    // A clock that steps back ends the period at once.
    do {
        fds[0].revents = fds[1].revents = 0;
        if (poll_fn(fds, 2, static_cast<int>(start + STP_PERIOD_MS - now)) != 0) {
            if (fds[0].revents & SOCK_READY)
                sw_handle_packets();
            if (fds[1].revents & POLLIN) {
                uint8_t status[2];
                read_irq_status(irq, status);
                sw_periodic();
            }
        }
        stp_update_network_state(cache);
        now = clock_monotonic_ms();
    } while (now >= start && now - start < STP_PERIOD_MS);
    stp_in_one_second();
    sw_periodic();
}
