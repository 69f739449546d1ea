// The cross-connect operations as the store calls them: through the port
// mapping engine that the management server registers at start-up, the
// store being below it.  Without one every request is refused.
#include "sbtd/csl/csl_paths.h"

#include <atomic>

namespace {

std::atomic<const zone_map_ops *> zone_map_engine{nullptr};

}  // namespace

void csl_register_zone_map(const zone_map_ops *ops)
{
    zone_map_engine.store(ops);
}

int map(const char *type, const char *first, const char *second, int option, int set_op, sbuf *message)
{
    const zone_map_ops *ops = zone_map_engine.load();
    return ops && ops->map ? ops->map(type, first, second, option, set_op, message) : CSL_REFUSED;
}

int bulk_map(const zone_map_pair *pairs, int count, int option, int set_op, sbuf *message)
{
    const zone_map_ops *ops = zone_map_engine.load();
    return ops && ops->bulk_map ? ops->bulk_map(pairs, count, option, set_op, message) : CSL_REFUSED;
}
