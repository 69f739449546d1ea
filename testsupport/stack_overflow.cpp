#include "stack_overflow.h"

namespace stack_overflow {

// Never reached; read each time so that the recursion is not seen as endless.
volatile int bound = 0x7fffffff;

__attribute__((noinline)) int recurse(int depth)
{
    volatile char frame[512];
    frame[depth % sizeof frame] = 1;
    int below = depth < bound ? recurse(depth + 1) : 0;
    asm volatile("" ::: "memory");  // no tail call
    return below + frame[0];
}

}  // namespace stack_overflow
