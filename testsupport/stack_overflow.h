// A cause for crash tests: a recursion that ends only when the stack does.
#pragma once

namespace stack_overflow {

int recurse(int depth);

}  // namespace stack_overflow
