// The port's pluggable rows and channel-monitor record.
#include "sbtd/core/port_rows.h"

#include "sbtd/core/element.h"

#include <cstdlib>
#include <cstring>

namespace {

// Copies, empties and frees the heap buffers behind a port's pluggable rows and its channel
// monitor. Row copies go through dup_array, which treats an absent or empty array as nothing to
// copy and clears the caller's ok flag only when malloc fails. osa_dup_rows can therefore make
// both copies first and check that one flag afterwards.
template <typename T>
T *dup_array(const T *src, int32_t n, bool *ok)
{
    if (!src || n <= 0)
        return nullptr;
    T *copy = static_cast<T *>(malloc(sizeof(T) * static_cast<size_t>(n)));
    if (!copy) {
        *ok = false;
        return nullptr;
    }
    memcpy(copy, src, sizeof(T) * static_cast<size_t>(n));
    return copy;
}

}  // namespace

void free_sg_port_rows(port *p)
{
    free(p->sff_msa);
    free(p->sff_wdm);
    free(p->sff_diags);
    p->sff_msa = nullptr;
    p->sff_wdm = nullptr;
    p->sff_diags = nullptr;
}

void osa_free(osa_record *osa)
{
    if (!osa)
        return;
    free(osa->channels);
    free(osa->prev_status);
    free(osa->alarms);
    free(osa->spectrum);
    free(osa->work);
    memset(osa, 0, sizeof *osa);
}

osa_record *osa_dup_rows(const osa_record *osa)
{
    osa_record *copy = static_cast<osa_record *>(calloc(1, sizeof(osa_record)));
    if (!copy)
        return nullptr;
    bool ok = true;
    copy->port = osa->port;
    copy->channels = dup_array(osa->channels, osa->nchannels, &ok);
    // An empty source yields no array, so the count follows the copied pointer and never promises
    // rows that are not there.
    copy->nchannels = copy->channels ? osa->nchannels : 0;
    copy->spectrum = dup_array(osa->spectrum, osa->nspectrum, &ok);
    copy->nspectrum = copy->spectrum ? osa->nspectrum : 0;
    if (!ok) {
        // Releases whichever array did get copied; the record itself needs its own free.
        osa_free(copy);
        free(copy);
        return nullptr;
    }
    return copy;
}

void osa_clear_rows(osa_record *osa)
{
    osa->nchannels = 0;
    osa->nspectrum = 0;
}
