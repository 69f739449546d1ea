// The loader state of the serial-configuration-flash kind: plug-in and
// plug-out of the module's loader and a download run one step per poll
// (erase four sectors, write or verify 256 pages, finish), recording the
// image in the FAT and making it the backup entry at the end.
//
// Threads: the poller thread (and the diagnostic shell's own loads).
#pragma once

#include "sbtd/firmware/altera-flash.h"

// The state must be fresh ("!s->name", "!s->flash_info.cache").  Stores
// the device and a copy of the name, reads the geometry and the active
// image (-1 stays when unknown): 0, or -1 with a log line (S3AN_BUSY when
// the loader stayed busy about a second: no state is made).
int altera_loader_plugin(altera_loader *s, const char *name, uint32_t devid);
// Aborts a running download, frees the cache and the name, clears the state.
void altera_loader_plugout(altera_loader *s);
// Runs the current step: the progress units it used, 0 when the finish ran
// or no step is set, -1 when it failed.  Without a step, writes the FAT
// sector's pages when the flash is owed them: 0, -1 or S3AN_BUSY.
int altera_loader_poll(altera_loader *s);
// Builds the image area of the package's "fpga.bin" for image `image` and
// sets the erase step: the progress units of the whole download, or -1
// with a log line and no step set.
int altera_download_image(altera_loader *s, const char *path, const SysFirmware *row, int image);
// Ends a running download without writing the FAT or control page.
void altera_abort_download(altera_loader *s);
int altera_num_images(const altera_loader *s);
