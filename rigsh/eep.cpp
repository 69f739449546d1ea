// The generic I2C EEPROM driver.
#include "rigsh/eep.h"

#include "libhearth/clock.h"
#include "libhearth/hearth.h"
#include "rigsh/i2c.h"

#include <cstdio>

// A non-null access replaces i2c_access and gets ctx. Callers compare the result with the byte
// count they asked for, so a short transfer counts as a failure.
int eep_transfer(eep_access_fn access, void *ctx, i2c_cmd *cmd)
{
    return access ? access(cmd, ctx) : i2c_access(cmd);
}

// Has the parameters of the wait hook, so it can stand in where a write needs no polling
// afterwards.
int eep_nop(const eep_driver *, eep_access_fn, void *)
{
    return 0;
}

int eep_read(const eep_driver *eep, eep_access_fn access, void *ctx, int offset, uint8_t *buffer, int length)
{
    SB_ASSERT(eep->devid);
    i2c_cmd cmd = {.flags = EEP_READ_FLAGS, .dev = eep->devid, .offset = offset,
                   .len = static_cast<uint32_t>(length), .target = i2c_target, .data = buffer};
    if (eep_transfer(access, ctx, &cmd) == length)
        return 0;
    RIGSH_WHERE();
    printf("eep_read(devid=0x%x, off=%d, len=%d) failed!\n", eep->devid, offset, length);
    return -1;
}

int eep_write_page(const eep_driver *eep, eep_access_fn access, void *ctx, int offset, uint8_t *buffer, int length)
{
    SB_ASSERT(eep->devid);
    i2c_cmd cmd = {.flags = EEP_WRITE_FLAGS, .dev = eep->devid, .offset = offset,
                   .len = static_cast<uint32_t>(length), .target = i2c_target, .data = buffer};
    // The wait hook's result becomes the page's result, so a device that stays busy stops
    // eep_write before its next page.
    if (eep_transfer(access, ctx, &cmd) == length)
        return eep->wait(eep, access, ctx);
    RIGSH_WHERE();
    printf("%s(off=%d, len=%d) failed!\n", "eep_write_page", offset, length);
    return -1;
}

int eep_write(const eep_driver *eep, eep_access_fn access, void *ctx, int offset, uint8_t *buffer, int length)
{
    SB_ASSERT(eep->devid);
    SB_ASSERT(eep->page_size);  // a zero page would never advance
    const int page = static_cast<int>(eep->page_size);
    // With a page size of 64, a length of 150 goes out as 64, 64 and 22 bytes. A failure leaves
    // the earlier pages written, and a length of 0 succeeds without touching the bus.
    for (int done = 0; done < length; done += page) {
        int chunk = length - done < page ? length - done : page;
        if (eep_write_page(eep, access, ctx, offset + done, buffer + done, chunk))
            return -1;
    }
    return 0;
}

// Polls with one-byte reads, since an EEPROM normally does not acknowledge while its internal
// write cycle runs. The byte read is discarded.
int eep_wait(const eep_driver *eep, eep_access_fn access, void *ctx)
{
    SB_ASSERT(eep->devid);
    for (int i = 0; i < EEP_WAIT_TRIES; i++) {
        // The pause precedes each try, so even a ready device costs one pause.
        clock_sleep_us(EEP_WAIT_PAUSE_US);
        uint8_t byte = 0;
        i2c_cmd cmd = {.flags = EEP_READ_FLAGS, .dev = eep->devid, .offset = 0, .len = 1,
                       .target = i2c_target, .data = &byte};
        if (eep_transfer(access, ctx, &cmd) == 1)
            return 0;
    }
    RIGSH_WHERE();
    printf("EEPROM @ %x did not respond in wait_for_write()\n", eep->devid);
    return -1;
}
