// Stands in for the store's last-set-failure helpers, which the tools link
// from sbtd/csl: records what the layer hands over, per thread.
#include "last_failure_stand_in.h"

#include <cstdlib>

namespace {
thread_local std::vector<std::string> handed;
}

void SysLastSetFailureSet(char *text)
{
    handed.emplace_back(text ? text : "");
    free(text);
}

namespace last_failure {

std::vector<std::string> texts()
{
    return handed;
}

void clear()
{
    handed.clear();
}

}  // namespace last_failure
