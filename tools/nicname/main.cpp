// nicname oldname newname
#include "tools/nicname/nicname.h"

int main(int argc, char **argv)
{
    return nicname_main(argc, argv);
}
