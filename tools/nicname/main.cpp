// nicname oldname newname
#include "tools/nicname/nicname.h"

#include "libhearth/hearth.h"

// Sets the log identity, then returns nicname_main's result as exit status.
int main(int argc, char **argv)
{
    mlog_set_ident("nicname");
    return nicname_main(argc, argv);
}
