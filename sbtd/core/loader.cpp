// Releasing an element's loader.
#include "sbtd/firmware/loader.h"

#include "sbtd/core/element.h"
#include "sbtd/core/lldriver.h"

#include <cstdlib>

void freeLoaderKind(Loader *loader)
{
    if (loader->kind && loader->kind_free)
        loader->kind_free(loader->kind);
    free(loader->kind);
    loader->kind = nullptr;
    loader->kind_size = 0;
    loader->kind_free = nullptr;
    loader->kind_dup = nullptr;
    free(loader->kind_view);
    loader->kind_view = nullptr;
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

void *loader_kind_of(const element *e, void (*kind_free)(void *))
{
    const Loader *loader = e ? e->loader : nullptr;
    return loader && loader->kind && loader->kind_free == kind_free ? loader->kind : nullptr;
}

void *loader_kind_made(element *e, uint32_t size, void (*kind_free)(void *), void (*init)(void *))
{
    if (void *kind = loader_kind_of(e, kind_free))
        return kind;
    Loader *loader = e ? e->loader : nullptr;
    if (!loader)
        return nullptr;
    freeLoaderKind(loader);
    void *kind = calloc(1, size);
    if (!kind)
        return nullptr;
    loader->kind = kind;
    loader->kind_size = size;
    loader->kind_free = kind_free;
    if (init)
        init(kind);
    return kind;
}

const void *loader_kind_data(const Loader *loader, void *(*kind_dup)(const void *))
{
    if (!loader || loader->kind_dup != kind_dup)
        return nullptr;
    return loader->kind ? loader->kind : loader->kind_view;
}

bool loader_holds_module(const element *e)
{
    while (e && e->type == ELEMENT_PORT)
        e = e->parent;
    if (!e || e->type != ELEMENT_SLOT)
        return false;
    // A module found answering as its loader has no main FPGA to take it.
    if (e->_idc == IDC_LOADER)
        return true;
    if (!e->loader)
        return false;
    const Loader *l = e->loader;
    return l->stops_module && l->req && l->req->status == LOADER_TRANSFERRING;
}
