#pragma once

#include <QString>

#include <functional>
#include <mutex>
#include <string>

// Third-party C libraries that the first window does not need (the media
// engine, the audio input, the resampler, the recogniser, the phonemiser)
// are loaded the first time one of their functions is called, not when the
// program starts: libmpv alone brings about 190 further libraries, whose
// loading and relocation would otherwise delay every start-up.
//
// Each of these libraries has a source file here that defines the C
// functions we call, with the names and signatures of the library's own
// header, forwarding through the addresses dlsym gives; the program links
// those definitions instead of the library, so every call site stays as it
// is. The library is opened by its SONAME (taken at configure time from the
// library whose headers we compile against), RTLD_NOW | RTLD_LOCAL, once, on
// whichever thread gets there first, and never closed.
//
// When a library or one of its functions cannot be found, the function
// answers with the library's own failure value (a null handle, an error
// code) so the caller's error handling runs as for any other failure, and
// the user is told once per library, in Chinese and English, which library
// is missing and what cannot work without it. Any thread.
namespace dynlibs {

class LazyLibrary
{
public:
    // `soname` as the dynamic loader looks it up; `purposeZh`/`purposeEn`
    // say what cannot work without it ("播放音频和视频", "play audio and video").
    LazyLibrary(const char *soname, const char *purposeZh, const char *purposeEn);
    LazyLibrary(const LazyLibrary &) = delete;
    LazyLibrary &operator=(const LazyLibrary &) = delete;

    // The address of the function `name`, loading the library on first use;
    // null when the library or the function is missing (reported once).
    [[nodiscard]] void *symbol(const char *name);

    template <typename F>
    [[nodiscard]] F function(const char *name)
    {
        return reinterpret_cast<F>(symbol(name));
    }

    // Loads the library if that has not been tried yet; whether it is there.
    [[nodiscard]] bool available();

    [[nodiscard]] const char *soname() const { return m_soname; }

private:
    void load();
    void fail(const std::string &detail);

    const char *m_soname;
    const char *m_purposeZh;
    const char *m_purposeEn;
    std::once_flag m_once;
    void *m_handle = nullptr;
    std::mutex m_failMutex;
    bool m_failed = false;
};

// The message shown when `soname` cannot be used: what cannot work without
// it in both languages, and the loader's own words.
[[nodiscard]] QString failureText(const char *soname, const char *purposeZh, const char *purposeEn,
                                  const std::string &detail);

// Receives each failure message once, on the thread that met the failure.
// The default writes it to the log and, in a program with a running
// application object, shows it as a notice on the UI thread. Tests replace it
// (an empty reporter restores the default).
using FailureReporter = std::function<void(const QString &text)>;
void setFailureReporter(FailureReporter reporter);

} // namespace dynlibs
