// The altera group: modules whose FPGA configures from a serial
// configuration flash behind the module's loader.  The commands share one
// loader record for the life of the shell.
#pragma once

#include "sbtd/firmware/altera-flash.h"

// The shell's loader record: device 0x21 until altera-detect or altera-set
// picks another, verbose, page size 256, no geometry before a flash info
// read, the active image (-1 unknown) and the write-only flag of package
// downloads (skip_verify).
extern altera_loader rigsh_altera;

// Opens (on > 0) or closes the loader's PEM window on the current device:
// 0, or -1 when the write to register 0 did not go through.
int altera_pem_enable(int on);

// The layout of the record's last flash info read.
void print_altera_flash_info(const altera_loader *s);

// Image files: mode 1 compare, 2 write, 3 write without compare, 4 info.
enum { ALTERA_MODE_COMPARE = 1, ALTERA_MODE_WRITE = 2, ALTERA_MODE_WO = 3, ALTERA_MODE_INFO = 4 };

// The file by the end of its name ("bin" raw, "rev" package) into image
// `image`: 0, or -1 after the failure line.
int altera_file_dispatch(int mode, const char *path, int image);
int altera_write_bin(int mode, const char *path, int image);
int altera_write_rev(int mode, const char *path, int image);
