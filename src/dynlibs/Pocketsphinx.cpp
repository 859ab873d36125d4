// pocketsphinx's functions and the few of sphinxbase that go with them,
// loaded on first use (dynlibs/LazyLibrary.h). pocketsphinx needs sphinxbase,
// so the loader brings both, and the lookup through pocketsphinx's handle
// finds sphinxbase's functions as well: one library as far as the user can
// tell, present or missing as a whole.
#include "dynlibs/LazyLibrary.h"

#include <err.h>
#include <pocketsphinx.h>

namespace {

// A function-local static built on the first call; the library is opened at the first function
// lookup, not here.
dynlibs::LazyLibrary &pocketsphinx()
{
    static dynlibs::LazyLibrary library(QUENVAR_SONAME_POCKETSPHINX, "识别录音中的语音并评分",
                                        "recognise and score the recorded answers");
    return library;
}

template <typename F>
F resolve(const char *name)
{
    return pocketsphinx().function<F>(name);
}

} // namespace

extern "C" void err_set_logfp(FILE *stream)
{
    static const auto fn = resolve<decltype(&::err_set_logfp)>("err_set_logfp");
    // Without the library the log target is left as it is; there is no library to log anything.
    if (fn)
        fn(stream);
}

extern "C" arg_t const *ps_args(void)
{
    static const auto fn = resolve<decltype(&::ps_args)>("ps_args");
    // A null argument table, which cmd_ln_parse_r below turns into no configuration even when its
    // own function was found.
    return fn ? fn() : nullptr;
}

extern "C" cmd_ln_t *cmd_ln_parse_r(cmd_ln_t *inout_cmdln, arg_t const *defn, int32 argc, char *argv[], int32 strict)
{
    static const auto fn = resolve<decltype(&::cmd_ln_parse_r)>("cmd_ln_parse_r");
    // Without ps_args there are no definitions to parse against.
    return fn && defn ? fn(inout_cmdln, defn, argc, argv, strict) : nullptr;
}

extern "C" int cmd_ln_free_r(cmd_ln_t *cmdln)
{
    static const auto fn = resolve<decltype(&::cmd_ln_free_r)>("cmd_ln_free_r");
    // Returns 0 without touching cmdln.
    return fn ? fn(cmdln) : 0;
}

extern "C" ps_decoder_t *ps_init(cmd_ln_t *config)
{
    static const auto fn = resolve<decltype(&::ps_init)>("ps_init");
    // No decoder, the library's own answer when it cannot start.
    return fn ? fn(config) : nullptr;
}

extern "C" int ps_free(ps_decoder_t *ps)
{
    static const auto fn = resolve<decltype(&::ps_free)>("ps_free");
    return fn ? fn(ps) : 0;
}

extern "C" logmath_t *ps_get_logmath(ps_decoder_t *ps)
{
    static const auto fn = resolve<decltype(&::ps_get_logmath)>("ps_get_logmath");
    return fn ? fn(ps) : nullptr;
}

extern "C" double logmath_exp(logmath_t *lmath, int logb_p)
{
    static const auto fn = resolve<decltype(&::logmath_exp)>("logmath_exp");
    // 0.0 as the probability, the lowest there is.
    return fn ? fn(lmath, logb_p) : 0.0;
}

extern "C" int ps_start_utt(ps_decoder_t *ps)
{
    static const auto fn = resolve<decltype(&::ps_start_utt)>("ps_start_utt");
    // -1 is what these decoding calls give on failure, for start, process and end alike.
    return fn ? fn(ps) : -1;
}

extern "C" int ps_process_raw(ps_decoder_t *ps, int16 const *data, size_t n_samples, int no_search, int full_utt)
{
    static const auto fn = resolve<decltype(&::ps_process_raw)>("ps_process_raw");
    return fn ? fn(ps, data, n_samples, no_search, full_utt) : -1;
}

extern "C" int ps_end_utt(ps_decoder_t *ps)
{
    static const auto fn = resolve<decltype(&::ps_end_utt)>("ps_end_utt");
    return fn ? fn(ps) : -1;
}

extern "C" int32 ps_get_prob(ps_decoder_t *ps)
{
    static const auto fn = resolve<decltype(&::ps_get_prob)>("ps_get_prob");
    return fn ? fn(ps) : 0;
}

extern "C" ps_seg_t *ps_seg_iter(ps_decoder_t *ps)
{
    static const auto fn = resolve<decltype(&::ps_seg_iter)>("ps_seg_iter");
    // A null iterator, so a loop over the segments runs zero times.
    return fn ? fn(ps) : nullptr;
}

extern "C" ps_seg_t *ps_seg_next(ps_seg_t *seg)
{
    static const auto fn = resolve<decltype(&::ps_seg_next)>("ps_seg_next");
    // Null ends a segment loop, as after the last segment.
    return fn ? fn(seg) : nullptr;
}

extern "C" char const *ps_seg_word(ps_seg_t *seg)
{
    static const auto fn = resolve<decltype(&::ps_seg_word)>("ps_seg_word");
    return fn ? fn(seg) : nullptr;
}

extern "C" void ps_seg_frames(ps_seg_t *seg, int *out_sf, int *out_ef)
{
    static const auto fn = resolve<decltype(&::ps_seg_frames)>("ps_seg_frames");
    if (fn) {
        fn(seg, out_sf, out_ef);
        return;
    }
    // Unlike the wrappers that only return, both outputs are set to 0, so the caller never reads
    // unset frame numbers; each pointer is checked, since either may be null.
    if (out_sf)
        *out_sf = 0;
    if (out_ef)
        *out_ef = 0;
}

extern "C" int32 ps_seg_prob(ps_seg_t *seg, int32 *out_ascr, int32 *out_lscr, int32 *out_lback)
{
    static const auto fn = resolve<decltype(&::ps_seg_prob)>("ps_seg_prob");
    // Returns 0 but leaves the three outputs unwritten, unlike ps_seg_frames above.
    return fn ? fn(seg, out_ascr, out_lscr, out_lback) : 0;
}
