// Replaces the global allocation functions of a test program with malloc and
// free, failing while armed.  Every form is replaced so that each allocation
// and its release meet the same pair.
#include "failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local bool fail_here = false;
std::atomic<int> fail_anywhere{0};

void *allocate(std::size_t n)
{
    if (fail_here)
        return nullptr;
    for (int left = fail_anywhere.load(); left > 0;)
        if (fail_anywhere.compare_exchange_weak(left, left - 1))
            return nullptr;
    return malloc(n ? n : 1);
}

}  // namespace

namespace failing_new {

armed::armed()
{
    fail_here = true;
}

armed::armed(int anywhere)
{
    fail_anywhere = anywhere;
}

armed::~armed()
{
    fail_here = false;
    fail_anywhere = 0;
}

}  // namespace failing_new

void *operator new(std::size_t n)
{
    if (void *p = allocate(n))
        return p;
    throw std::bad_alloc();
}

void *operator new[](std::size_t n)
{
    return operator new(n);
}

void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    return allocate(n);
}

void *operator new[](std::size_t n, const std::nothrow_t &) noexcept
{
    return allocate(n);
}

void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, std::size_t) noexcept { free(p); }
void operator delete[](void *p, std::size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }
