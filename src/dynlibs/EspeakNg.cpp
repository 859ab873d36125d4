// espeak-ng's functions, loaded on first use (dynlibs/LazyLibrary.h).
#include "dynlibs/LazyLibrary.h"

#include <espeak-ng/speak_lib.h>

namespace {

// Built on the first call; dlopen waits for the first function lookup, and the purposes feed the
// once-only failure message.
dynlibs::LazyLibrary &espeak()
{
    static dynlibs::LazyLibrary library(QUENVAR_SONAME_ESPEAKNG, "为评分查出单词的读音",
                                        "look up the pronunciations that scoring needs");
    return library;
}

template <typename F>
F resolve(const char *name)
{
    return espeak().function<F>(name);
}

} // namespace

extern "C" int espeak_Initialize(espeak_AUDIO_OUTPUT output, int buflength, const char *path, int options)
{
    static const auto fn = resolve<decltype(&::espeak_Initialize)>("espeak_Initialize");
    // EE_INTERNAL_ERROR is espeak-ng's own failure code, so a missing library looks to the caller
    // like a failed start.
    return fn ? fn(output, buflength, path, options) : EE_INTERNAL_ERROR;
}

extern "C" espeak_ERROR espeak_SetVoiceByName(const char *name)
{
    static const auto fn = resolve<decltype(&::espeak_SetVoiceByName)>("espeak_SetVoiceByName");
    return fn ? fn(name) : EE_INTERNAL_ERROR;
}

extern "C" const char *espeak_TextToPhonemes(const void **textptr, int textmode, int phonememode)
{
    static const auto fn = resolve<decltype(&::espeak_TextToPhonemes)>("espeak_TextToPhonemes");
    if (fn)
        return fn(textptr, textmode, phonememode);
    // The end of the text, as espeak-ng says it once everything is read.
    if (textptr)
        *textptr = nullptr;
    // A null phoneme string as well, so nothing is produced for the text.
    return nullptr;
}
