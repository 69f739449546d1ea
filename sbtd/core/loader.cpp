// Releasing an element's loader.
#include "sbtd/firmware/loader.h"

#include <cstdlib>

void freeLoader(Loader *loader)
{
    if (!loader)
        return;
    free(loader->name);
    free(loader->req);
    free(loader->kind);
    free(loader);
}
