// The texts the layer handed to the calling thread's last set failure.
#pragma once

#include <string>
#include <vector>

namespace last_failure {
std::vector<std::string> texts();
void clear();
}  // namespace last_failure
