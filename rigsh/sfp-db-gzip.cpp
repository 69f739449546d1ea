// The SFP database file through zlib's gzip reader, which passes plain files
// through as they are.
#include "rigsh/sfp-db-file.h"

#include <zlib.h>

#include <cerrno>
#include <new>

struct sfp_db_file {
    gzFile gz;
};

bool sfp_db_file_gzip(void)
{
    return true;
}

sfp_db_file *sfp_db_file_open(const char *path)
{
    sfp_db_file *file = new (std::nothrow) sfp_db_file;
    if (!file) {
        errno = ENOMEM;
        return nullptr;
    }
    errno = 0;
    file->gz = gzopen(path, "rbe");
    if (!file->gz) {
        if (!errno)
            errno = ENOMEM;  // zlib could not allocate its state
        delete file;
        return nullptr;
    }
    return file;
}

int sfp_db_file_read(void *file, char *buffer, int room)
{
    gzFile gz = static_cast<sfp_db_file *>(file)->gz;
    int n = gzread(gz, buffer, static_cast<unsigned>(room));
    if (n > 0)
        return n;
    // A stream cut short ends with 0 and Z_BUF_ERROR, not -1.
    int err = Z_OK;
    gzerror(gz, &err);
    return n < 0 || err != Z_OK ? -1 : 0;
}

void sfp_db_file_close(sfp_db_file *file)
{
    if (!file)
        return;
    gzclose(file->gz);
    delete file;
}
