// Releasing an element's firmware-load session.
#include "sbtd/firmware/loader.h"

#include <cstdlib>

void freeLoader(Loader *loader)
{
    if (!loader)
        return;
    free(loader->req);
    free(loader->filename);
    free(loader->kind);
    free(loader);
}
