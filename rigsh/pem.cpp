// The module FPGA's memory window.  Traces print while debug_print is on,
// failure lines always.
#include "rigsh/pem.h"

#include "rigsh/i2c.h"

#include <cstdio>

namespace {

constexpr uint32_t PEM_READ_FLAGS = I2C_F_TOGGLE_SCL;
constexpr uint32_t PEM_WRITE_FLAGS = I2C_F_WRITE | I2C_F_TOGGLE_SCL;

void pem_print_bytes(const uint8_t *data, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        printf("%2.2x ", data[i]);
    printf("]\n");
}

}  // namespace

int read_result(uint32_t, spi_cmd *cmd)
{
    i2c_cmd rd = {.flags = PEM_READ_FLAGS, .dev = cmd->chip, .offset = static_cast<int32_t>(cmd->address),
                  .len = cmd->len, .target = TARGET_BACKPLANE, .data = cmd->data};
    if (debug_print) {
        printf("\trd devid %x reg %d len %d", cmd->chip, rd.offset, static_cast<int>(cmd->len));
        fflush(stdout);
    }
    int moved = i2c_access(&rd);
    if (moved != static_cast<int>(cmd->len)) {
        if (!debug_print)
            printf("\trd devid %x reg %d len %d", cmd->chip, rd.offset, static_cast<int>(cmd->len));
        printf(" -- RD FAIL\n");
        return -1;
    }
    if (debug_print) {
        printf(" -- RD OK [ ");
        pem_print_bytes(cmd->data, cmd->len);
    }
    return 0;
}

int write_data(uint32_t, spi_cmd *cmd)
{
    i2c_cmd wr = {.flags = PEM_WRITE_FLAGS, .dev = cmd->chip, .offset = static_cast<int32_t>(cmd->address),
                  .len = cmd->len, .target = TARGET_BACKPLANE, .data = cmd->data};
    int moved = i2c_access(&wr);
    fflush(stdout);
    if (moved != static_cast<int>(cmd->len)) {
        printf("\twr devid %x reg %d len %d", cmd->chip, wr.offset, static_cast<int>(cmd->len));
        fflush(stdout);
        printf(" -- WR FAIL\n");
        return -1;
    }
    if (debug_print) {
        printf("\twr devid %x reg %d len %d -- WR OK [ ", cmd->chip, wr.offset, moved);
        pem_print_bytes(cmd->data, cmd->len);
    }
    return 0;
}
