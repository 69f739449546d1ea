// The generic I2C EEPROM driver: read, page-wise write and the wait for the
// end of an internal write cycle.
#include "rigsh/eep.h"

#include "rigsh/i2c.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"

#include <cstdio>
#include <cstring>

int eep_transfer(eep_access access, void *ctx, i2c_cmd *cmd)
{
    return access ? access(cmd, ctx) : i2c_access(cmd);
}

void eep_where(const char *file, int line)
{
    const char *slash = strrchr(file, '/');
    printf("<%s:%d>: ", slash ? slash + 1 : file, line);
}

int eep_read(const eep_driver *eep, eep_access access, void *ctx, int offset, uint8_t *buffer, int length)
{
    SB_ASSERT_TEXT(eep->devid, "eep->devid");
    i2c_cmd cmd = {.flags = EEP_READ_FLAGS, .dev = eep->devid, .offset = offset,
                   .len = static_cast<uint32_t>(length), .target = i2c_target, .data = buffer};
    if (length >= 0 && eep_transfer(access, ctx, &cmd) == length)
        return 0;
    EEP_WHERE();
    printf("eep_read(devid=0x%x, off=%d, len=%d) failed!\n", eep->devid, offset, length);
    return -1;
}

int eep_write_page(const eep_driver *eep, eep_access access, void *ctx, int offset, const uint8_t *buffer,
                   int length)
{
    SB_ASSERT_TEXT(eep->devid, "eep->devid");
    // The request carries a mutable pointer; a write never changes the bytes.
    i2c_cmd cmd = {.flags = EEP_WRITE_FLAGS, .dev = eep->devid, .offset = offset,
                   .len = static_cast<uint32_t>(length), .target = i2c_target,
                   .data = const_cast<uint8_t *>(buffer)};
    if (length >= 0 && eep_transfer(access, ctx, &cmd) == length)
        return eep->wait(eep, access, ctx);
    EEP_WHERE();
    printf("%s(off=%d, len=%d) failed!\n", "eep_write_page", offset, length);
    return -1;
}

int eep_write(const eep_driver *eep, eep_access access, void *ctx, int offset, const uint8_t *buffer, int length)
{
    SB_ASSERT_TEXT(eep->devid, "eep->devid");
    SB_ASSERT(eep->page_size > 0);
    int page = static_cast<int>(eep->page_size);
    for (int done = 0; done < length; done += page) {
        int chunk = length - done < page ? length - done : page;
        if (eep_write_page(eep, access, ctx, offset + done, buffer + done, chunk) != 0)
            return -1;
    }
    return 0;
}

int eep_wait(const eep_driver *eep, eep_access access, void *ctx)
{
    SB_ASSERT_TEXT(eep->devid, "eep->devid");
    for (int tries = 0; tries < EEP_WAIT_TRIES; tries++) {
        clock_sleep_us(EEP_WAIT_PAUSE_US);
        uint8_t byte;
        i2c_cmd cmd = {.flags = EEP_READ_FLAGS, .dev = eep->devid, .offset = 0, .len = 1, .target = i2c_target,
                       .data = &byte};
        if (eep_transfer(access, ctx, &cmd) == 1)
            return 0;
    }
    EEP_WHERE();
    printf("EEPROM @ %x did not respond in wait_for_write()\n", eep->devid);
    return -1;
}

int eep_nop(const eep_driver *eep, eep_access, void *)
{
    SB_ASSERT_TEXT(eep->devid, "eep->devid");
    return 0;
}
