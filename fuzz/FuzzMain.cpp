// libFuzzer's entry points for one target; the build names the target
// through QUENVAR_FUZZ_TARGET (one executable per target).

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QUENVAR_FUZZ_TARGET(fuzz::Bytes(data, size));
    return 0;
}
