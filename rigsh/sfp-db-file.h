// The one seam between the SFP part database's scanner and gzip
// decompression, so that a build without zlib (the PowerPC one) still reads
// plain database files.
#pragma once

struct sfp_db_file;

// True when this build reads gzip files.
bool sfp_db_file_gzip(void);
// Opens path for reading, a gzip file decompressed (with zlib) and any other
// file as it is; null with errno set (ENOTSUP: a gzip file in a build without
// zlib).
sfp_db_file *sfp_db_file_open(const char *path);
// Reads up to room bytes: the count, 0 at the end, -1 when the file could
// not be read or its compressed data are damaged or cut short.
int sfp_db_file_read(void *file, char *buffer, int room);
// Closes the file; null does nothing.
void sfp_db_file_close(sfp_db_file *file);
