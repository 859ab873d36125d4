// libsoxr's functions, loaded on first use (dynlibs/LazyLibrary.h).
#include "dynlibs/LazyLibrary.h"

#include <soxr.h>

static_assert(SOXR_THIS_VERSION >= SOXR_VERSION(0, 1, 0) && SOXR_THIS_VERSION < SOXR_VERSION(0, 2, 0),
              "libsoxr's headers are not of the 0.1 series, whose SONAME is libsoxr.so.0");

namespace {

dynlibs::LazyLibrary &soxr()
{
    static dynlibs::LazyLibrary library(QUENVAR_SONAME_SOXR, "转换录音的采样率", "convert the sample rate of recordings");
    return library;
}

template <typename F>
F resolve(const char *name)
{
    return soxr().function<F>(name);
}

// libsoxr's errors are texts; this one names the missing library.
constexpr const char *kMissingText = "the library " QUENVAR_SONAME_SOXR " could not be loaded";

} // namespace

// soxr_io_spec and soxr_quality_spec only fill structures; without the library they give
// zeroed ones, and soxr_create, which the caller checks, then fails.

extern "C" soxr_io_spec_t soxr_io_spec(soxr_datatype_t itype, soxr_datatype_t otype)
{
    static const auto fn = resolve<decltype(&::soxr_io_spec)>("soxr_io_spec");
    return fn ? fn(itype, otype) : soxr_io_spec_t{};
}

extern "C" soxr_quality_spec_t soxr_quality_spec(unsigned long recipe, unsigned long flags)
{
    static const auto fn = resolve<decltype(&::soxr_quality_spec)>("soxr_quality_spec");
    return fn ? fn(recipe, flags) : soxr_quality_spec_t{};
}

extern "C" soxr_runtime_spec_t soxr_runtime_spec(unsigned num_threads)
{
    static const auto fn = resolve<decltype(&::soxr_runtime_spec)>("soxr_runtime_spec");
    return fn ? fn(num_threads) : soxr_runtime_spec_t{};
}

extern "C" soxr_t soxr_create(double input_rate, double output_rate, unsigned num_channels, soxr_error_t *error,
                              soxr_io_spec_t const *io_spec, soxr_quality_spec_t const *quality_spec,
                              soxr_runtime_spec_t const *runtime_spec)
{
    static const auto fn = resolve<decltype(&::soxr_create)>("soxr_create");
    if (fn)
        return fn(input_rate, output_rate, num_channels, error, io_spec, quality_spec, runtime_spec);
    if (error)
        *error = kMissingText;
    return nullptr;
}

extern "C" soxr_error_t soxr_process(soxr_t resampler, soxr_in_t in, size_t ilen, size_t *idone, soxr_out_t out,
                                     size_t olen, size_t *odone)
{
    static const auto fn = resolve<decltype(&::soxr_process)>("soxr_process");
    if (fn)
        return fn(resampler, in, ilen, idone, out, olen, odone);
    if (idone)
        *idone = 0;
    if (odone)
        *odone = 0;
    return kMissingText;
}

extern "C" void soxr_delete(soxr_t resampler)
{
    static const auto fn = resolve<decltype(&::soxr_delete)>("soxr_delete");
    if (fn)
        fn(resampler);
}
