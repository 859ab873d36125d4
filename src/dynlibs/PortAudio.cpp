// PortAudio's functions, loaded on first use (dynlibs/LazyLibrary.h).
#include "dynlibs/LazyLibrary.h"

#include <portaudio.h>

namespace {

dynlibs::LazyLibrary &portAudio()
{
    static dynlibs::LazyLibrary library(QUENVAR_SONAME_PORTAUDIO, "使用麦克风录音", "record from the microphone");
    return library;
}

template <typename F>
F resolve(const char *name)
{
    return portAudio().function<F>(name);
}

// What Pa_GetErrorText says for every code when the library is missing:
// the caller puts it into its own message about the failed device.
constexpr const char *kMissingText = "the library " QUENVAR_SONAME_PORTAUDIO " could not be loaded";

} // namespace

// Pa_Initialize comes first; its failure keeps the callers from the rest,
// except Pa_GetErrorText, which then names the missing library.

extern "C" PaError Pa_Initialize(void)
{
    static const auto fn = resolve<decltype(&::Pa_Initialize)>("Pa_Initialize");
    return fn ? fn() : paNotInitialized;
}

extern "C" PaError Pa_Terminate(void)
{
    static const auto fn = resolve<decltype(&::Pa_Terminate)>("Pa_Terminate");
    return fn ? fn() : paNotInitialized;
}

extern "C" const char *Pa_GetErrorText(PaError errorCode)
{
    static const auto fn = resolve<decltype(&::Pa_GetErrorText)>("Pa_GetErrorText");
    return fn ? fn(errorCode) : kMissingText;
}

extern "C" const PaHostErrorInfo *Pa_GetLastHostErrorInfo(void)
{
    static const auto fn = resolve<decltype(&::Pa_GetLastHostErrorInfo)>("Pa_GetLastHostErrorInfo");
    if (fn)
        return fn();
    static const PaHostErrorInfo missing{paInDevelopment, 0, kMissingText};
    return &missing;
}

extern "C" PaDeviceIndex Pa_GetDeviceCount(void)
{
    static const auto fn = resolve<decltype(&::Pa_GetDeviceCount)>("Pa_GetDeviceCount");
    return fn ? fn() : paNotInitialized;
}

extern "C" PaDeviceIndex Pa_GetDefaultInputDevice(void)
{
    static const auto fn = resolve<decltype(&::Pa_GetDefaultInputDevice)>("Pa_GetDefaultInputDevice");
    return fn ? fn() : paNoDevice;
}

extern "C" const PaDeviceInfo *Pa_GetDeviceInfo(PaDeviceIndex device)
{
    static const auto fn = resolve<decltype(&::Pa_GetDeviceInfo)>("Pa_GetDeviceInfo");
    return fn ? fn(device) : nullptr;
}

extern "C" PaError Pa_IsFormatSupported(const PaStreamParameters *inputParameters,
                                        const PaStreamParameters *outputParameters, double sampleRate)
{
    static const auto fn = resolve<decltype(&::Pa_IsFormatSupported)>("Pa_IsFormatSupported");
    return fn ? fn(inputParameters, outputParameters, sampleRate) : paNotInitialized;
}

extern "C" PaError Pa_OpenStream(PaStream **stream, const PaStreamParameters *inputParameters,
                                 const PaStreamParameters *outputParameters, double sampleRate,
                                 unsigned long framesPerBuffer, PaStreamFlags streamFlags,
                                 PaStreamCallback *streamCallback, void *userData)
{
    static const auto fn = resolve<decltype(&::Pa_OpenStream)>("Pa_OpenStream");
    return fn ? fn(stream, inputParameters, outputParameters, sampleRate, framesPerBuffer, streamFlags,
                   streamCallback, userData)
              : paNotInitialized;
}

extern "C" PaError Pa_StartStream(PaStream *stream)
{
    static const auto fn = resolve<decltype(&::Pa_StartStream)>("Pa_StartStream");
    return fn ? fn(stream) : paNotInitialized;
}

extern "C" PaError Pa_AbortStream(PaStream *stream)
{
    static const auto fn = resolve<decltype(&::Pa_AbortStream)>("Pa_AbortStream");
    return fn ? fn(stream) : paNotInitialized;
}

extern "C" PaError Pa_CloseStream(PaStream *stream)
{
    static const auto fn = resolve<decltype(&::Pa_CloseStream)>("Pa_CloseStream");
    return fn ? fn(stream) : paNotInitialized;
}

extern "C" PaError Pa_IsStreamActive(PaStream *stream)
{
    static const auto fn = resolve<decltype(&::Pa_IsStreamActive)>("Pa_IsStreamActive");
    return fn ? fn(stream) : paNotInitialized;
}
