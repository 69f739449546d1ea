// libFuzzer target: a frame as the raw socket hands it over, tag and all,
// through the switch front end's tag check into the engine, as
// sw_handle_packets passes it on.  Never a crash or a read past the frame.
//
// Input: one byte of options (bit 0: tick afterwards), then the frame from
// its destination address.
#include "bridgewd/engine/fuzz/fuzz_platform.h"
#include "bridgewd/engine/stp_in.h"
#include "bridgewd/sw/sw.h"
#include "libhearth/env.h"
#include "libhearth/hearth.h"
#include "libbuslink/buslink.h"
#include "libhearth/clock.h"
#include "libhearth/netif.h"
#include "libhearth/rawsock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The other platform pieces the switch side uses.
void mlog_hexdump(const char *, const void *, int) {}

int is_simulation(void)
{
    return 1;
}

int eth_get_mac_address(const char *, uint8_t mac[6])
{
    static const uint8_t own[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    memcpy(mac, own, sizeof own);
    return 0;
}

// The switch chip on the SPI bus: every port negotiated 100 Mb/s full
// duplex; both cages good.
namespace {
uint8_t fz_chip[256];
}

int spi_access(spi_cmd *cmd)
{
    if (!cmd->len)
        return 0;
    if (cmd->address + cmd->len > sizeof fz_chip)
        return -1;
    if (cmd->flags & SPI_F_WRITE)
        memcpy(fz_chip + cmd->address, cmd->data, cmd->len);
    else
        memcpy(cmd->data, fz_chip + cmd->address, cmd->len);
    return static_cast<int>(cmd->len);
}
void spi_lock(void) {}
void spi_unlock(void) {}
int fpga_access_mult(fpga_cmd *cmds, int)
{
    cmds[0].data[0] = 0x01;
    return 1;
}
void clock_sleep_us(unsigned) {}
void *get_immr(void)
{
    return nullptr;
}
int if_config_get_vid(void)
{
    return 0;
}

namespace {

void fz_setup()
{
    fz_chip[0] = 0x95;
    for (int port = 1; port <= 5; port++) {
        fz_chip[16 * port + 12] = 0x1F;
        fz_chip[16 * port + 14] = 0x68;
    }
    stp_engine_program()->out = &sw_stp_out;
    stp_in_init(NPORTS);
    port_bitmap ports;
    stp_out_get_all_ports_bmp(&ports);
    stp_in_stpm_create(0, "DSTi", STP_PORT_BASED, &ports, nullptr);
    sw_periodic();
    stpm_cfg cfg = {};
    cfg.mask = BR_CFG_STATE;
    cfg.uid_en = 1;
    stp_in_stpm_set_cfg(0, &cfg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (fz_setup(), true);
    (void)ready;
    if (size < 1)
        return 0;
    std::vector<uint8_t> frame(data + 1, data + size);
    int port = 0;
    int n = nm_kdn_untag(frame.data(), frame.size(), 0, &port);
    if (n > 0) {
        if (port < 1 || port > NPORTS || static_cast<size_t>(n) > frame.size())
            abort();
        sw_engine->rx_bpdu(0, port, frame.data(), static_cast<size_t>(n));
    }
    if (data[0] & 1)
        stp_in_one_second();
    return 0;
}
