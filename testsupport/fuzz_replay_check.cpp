// The fuzz replay driver's own check: mutants of the seed "ok" soon include a
// three-byte input starting with 'o', on which this harness reads one byte
// past its input.  The address checks must stop the run there, which holds
// only if the driver hands over a buffer of exactly the input's size.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 3 && data[0] == 'o') {
        volatile uint8_t past = data[size];
        (void)past;
    }
    return 0;
}
