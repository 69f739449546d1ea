// Allocation failure on demand: while a `failing_new::armed` lives, every
// operator new on the calling thread (or the next few on any thread) throws
// std::bad_alloc, as it would when memory runs out.  Only test programs
// that link sb_failing_new have it; malloc is left alone.
#pragma once

namespace failing_new {

struct armed {
    armed();                       // every allocation on the calling thread
    explicit armed(int anywhere);  // the next `anywhere` ones, on any thread
    ~armed();
    armed(const armed &) = delete;
    armed &operator=(const armed &) = delete;
};

}  // namespace failing_new
