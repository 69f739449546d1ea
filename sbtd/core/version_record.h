// The version record of the running system (built once, read by the RPC
// threads and the system objects) and the model rename table that the
// configuration store consults when a stored model name differs from the
// detected one.
#pragma once

#include "sbtd/core/element.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/version.h"

#include <cstdint>

struct model_rename {
    uint32_t type;  // ELEMENT_CHASSIS or ELEMENT_SLOT
    const char *old_name;
    const char *new_name;
};

constexpr int MODEL_RENAME_ROWS = 62;
extern const model_rename model_renames[MODEL_RENAME_ROWS];

// The record, built by the first call from any thread; the same pointer
// every time.  A text it could not copy stops the program.
version_record *get_version_record(void);
// Frees the owned texts at shutdown; the record is not used afterwards.
void cleanup_version_record(void);
// 1 when the recorded model is an earlier name of the element's model: the
// record then names the element's model and revision.  Else 0.
int maybe_it_was_renamed(csl_array *config, element *e);
