// The loader state of the s3an loader kind: plug-in and plug-out of the
// module's loader, a download cut into steps of at most 256 pages (erase,
// write, verify, finish), one per poll, and the primary bank.  Banks are
// 1-based: bank n is slot n - 1.
//
// Threads: the poller thread (and the diagnostic shell's own loads).
#pragma once

#include "sbtd/firmware/s3an-flash.h"

// Stores the device and a copy of the name, logs the loader's status, reads
// the geometry and the active slot (the first when the control page does
// not read): 0, or -1 with a log line when the flash status cannot be read
// (S3AN_BUSY without one when the loader stayed busy about a second).
int s3an_loader_plugin(s3an_loader *s, const char *name, uint32_t devid);
// Aborts a running download, frees the name and clears the whole state.
void s3an_loader_plugout(s3an_loader *s);
// Writes the control page first when the flash is owed it, then runs the
// current step: the progress units it used, 0 when the finish ran or no
// step is set, S3AN_BUSY when the loader stayed busy through the step's
// time (the step goes on at the next poll), -1 when it failed.
int s3an_loader_poll(s3an_loader *s);
// Builds the slot image of the package's "fpga.bin" and sets the erase
// step: the progress units of the whole download (3 per slot byte), or -1
// with a log line and no step set.
int s3an_download_image(s3an_loader *s, const char *path, const SysFirmware *row, int bank);
// Ends a running download through the finish step; nothing without one.
void s3an_abort_download(s3an_loader *s);
int s3an_num_images(const s3an_loader *s);
// The bank whose slot the control page names, 0 when none.
int s3an_get_active(const s3an_loader *s);
// Makes the bank primary (rewrites the control page): 0, -1 or S3AN_BUSY (a
// bank out of range writes nothing).  One that fails after the page's
// erase leaves the flash owed the page as it was.
int s3an_set_active(s3an_loader *s, int bank);
// Makes the other bank primary.
int s3an_swap(s3an_loader *s);
