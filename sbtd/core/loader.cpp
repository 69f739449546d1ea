// Releasing an element's loader.
#include "sbtd/firmware/loader.h"

#include <cstdlib>

void freeLoaderKind(Loader *loader)
{
    if (loader->kind && loader->kind_free)
        loader->kind_free(loader->kind);
    free(loader->kind);
    loader->kind = nullptr;
    loader->kind_size = 0;
    loader->kind_free = nullptr;
}

void freeLoader(Loader *loader)
{
    if (!loader)
        return;
    free(loader->name);
    free(loader->req);
    freeLoaderKind(loader);
    free(loader);
}
