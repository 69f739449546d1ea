// The static MIB tables, written once at start-up.  For now the trap list
// is the only one.
#include "sbtd/csl/write_table.h"

#include "libtagtree/tablecache.h"
#include "sbtd/xmlsrv/traps.h"

void init_write_table(void)
{
    table_cache tc;
    // get_table_write has logged why it could not open the file.
    if (!get_table_write(&tc, TABLE_TRAP_LIST, static_cast<int>(count_tqsTrapList())))
        return;
    write_tqsTrapList(&tc);
    put_table_write(&tc);
}
