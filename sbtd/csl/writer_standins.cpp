// Least forms of row sources whose owners come later: no source files, no
// NTP servers, no meta-MIB variable rows, no tunable channel rows, and no element is
// type-locked.  Each
// goes when its owner's file arrives.
#include "sbtd/csl/writer_seams.h"

#include "libtagtree/tablecache.h"

int32_t ntpserver_count(void)
{
    return 0;
}

const NtpServerRow *ntpserver_get_row(int32_t)
{
    return nullptr;
}

int tqs_source_count(void)
{
    return 0;
}

int tqs_source_populate(location *, void *)
{
    return 0;
}

int metamib_write_table_v(void *, int)
{
    return 0;
}

int write_tunable_channel(table_cache *tc)
{
    tc->count = 0;
    return 0;
}

int csl_element_locked(element *)
{
    return 0;
}
