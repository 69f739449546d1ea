// Shims whose own behaviour comes with their objects: until then each
// hands its request to the store's generic path unchanged.
#include "sbtd/csl/shims.h"

#include "sbtd/csl/csl_paths.h"

#define FORWARD_SET(name) \
    int name(const location *loc, csl_entry *entry, int set_op, sbuf *message) \
    { \
        return csl_set_generic(loc, entry, set_op, message); \
    }
#define FORWARD_GET(name) \
    int name(const location *loc, csl_entry *entry, int get_op, sbuf *message) \
    { \
        return csl_get_generic(loc, entry, get_op, message); \
    }

FORWARD_SET(tqsOsaPortAttenuationShimSet)
FORWARD_SET(tqsSigCondVoaPortRxAttenuAdminShimSet)
FORWARD_SET(tqsSigCondVoaPortTxAttenuAdminShimSet)

FORWARD_GET(tqsSffMsxTableSizeShimGet)
FORWARD_GET(tqsNtpServerTableSizeShimGet)
FORWARD_GET(tqsRemoteAAAServerTableSizeShimGet)
FORWARD_GET(tqsVlanFwdTableSizeShimGet)
FORWARD_GET(tqsVlanControlTableSizeShimGet)
FORWARD_GET(tqsSlaTrafficGenTableSizeShimGet)
FORWARD_GET(tqsSlaLossGainTableSizeShimGet)
FORWARD_GET(tqsSlaPerfMonTableSizeShimGet)
FORWARD_GET(tqsPrbsGenTableSizeShimGet)
FORWARD_GET(tqsPrbsCheckTableSizeShimGet)
FORWARD_GET(tqsSigCondVoaPortTableSizeShimGet)
FORWARD_GET(tqsSigCondRamanTableSizeShimGet)
