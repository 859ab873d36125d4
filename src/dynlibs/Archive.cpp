// libarchive's functions, loaded on first use (dynlibs/LazyLibrary.h). Only
// installing a test reads RAR archives; start-up does not need the library
// and the four it brings.
#include "dynlibs/LazyLibrary.h"

#include <archive.h>
#include <archive_entry.h>

// The wrapper types below come from these headers through decltype, while the library is opened by
// name, so both must be of one major series; ARCHIVE_VERSION_NUMBER packs major*1000000 +
// minor*1000 + patch, so 3.7.2 gives 3007002 and passes, while 4.0.0 would give 4000000 and fail.
static_assert(ARCHIVE_VERSION_NUMBER >= 3000000 && ARCHIVE_VERSION_NUMBER < 4000000,
              "libarchive's headers are not of the 3 series, whose SONAME is libarchive.so.13");

namespace {

// A function-local static, built thread-safely on the first call; constructing it only stores the
// three strings, and dlopen waits for the first function lookup.
dynlibs::LazyLibrary &libarchive()
{
    // The two purposes go into the failure message, which is shown once for the library, whichever
    // wrapper first meets the failure.
    static dynlibs::LazyLibrary library(QUENVAR_SONAME_ARCHIVE, "安装试题", "install tests");
    return library;
}

// Gives null when the library or the named function is missing, so each wrapper below picks its
// fallback on that alone.
template <typename F>
F resolve(const char *name)
{
    return libarchive().function<F>(name);
}

// Joined with the SONAME at compile time, so QUENVAR_SONAME_ARCHIVE must expand to a string
// literal; with static storage, the pointer archive_error_string hands out stays valid for the
// whole run.
constexpr const char *kMissingText = "the library " QUENVAR_SONAME_ARCHIVE " could not be loaded";

} // namespace

// archive_read_new comes first; without the library it gives no archive,
// which the reader reports as an archive it cannot open. The rest take the
// archive or an entry it made.

extern "C" struct archive *archive_read_new(void)
{
    // Looked up once, at the first call, in a thread-safe static; a function found missing stays
    // null for the run, and every later call takes the fallback without looking again.
    static const auto fn = resolve<decltype(&::archive_read_new)>("archive_read_new");
    return fn ? fn() : nullptr;
}

extern "C" int archive_read_support_format_rar(struct archive *a)
{
    static const auto fn = resolve<decltype(&::archive_read_support_format_rar)>("archive_read_support_format_rar");
    // ARCHIVE_FATAL is the value the real function gives when an archive cannot be used, so no new
    // kind of answer reaches the caller.
    return fn ? fn(a) : ARCHIVE_FATAL;
}

extern "C" int archive_read_support_format_rar5(struct archive *a)
{
    static const auto fn = resolve<decltype(&::archive_read_support_format_rar5)>("archive_read_support_format_rar5");
    return fn ? fn(a) : ARCHIVE_FATAL;
}

extern "C" int archive_read_open_filenames(struct archive *a, const char **filenames, size_t block_size)
{
    static const auto fn = resolve<decltype(&::archive_read_open_filenames)>("archive_read_open_filenames");
    return fn ? fn(a, filenames, block_size) : ARCHIVE_FATAL;
}

extern "C" int archive_read_next_header(struct archive *a, struct archive_entry **entry)
{
    static const auto fn = resolve<decltype(&::archive_read_next_header)>("archive_read_next_header");
    // Fails without writing *entry, so no entry comes out of an archive read without the library.
    return fn ? fn(a, entry) : ARCHIVE_FATAL;
}

extern "C" la_ssize_t archive_read_data(struct archive *a, void *buffer, size_t size)
{
    static const auto fn = resolve<decltype(&::archive_read_data)>("archive_read_data");
    // ARCHIVE_FATAL is negative, so a read loop that stops at zero or below ends on the first
    // call.
    return fn ? fn(a, buffer, size) : ARCHIVE_FATAL;
}

extern "C" int archive_read_data_skip(struct archive *a)
{
    static const auto fn = resolve<decltype(&::archive_read_data_skip)>("archive_read_data_skip");
    return fn ? fn(a) : ARCHIVE_FATAL;
}

extern "C" int archive_read_close(struct archive *a)
{
    static const auto fn = resolve<decltype(&::archive_read_close)>("archive_read_close");
    return fn ? fn(a) : ARCHIVE_FATAL;
}

extern "C" int archive_read_free(struct archive *a)
{
    static const auto fn = resolve<decltype(&::archive_read_free)>("archive_read_free");
    // After a failed archive_read_new this gets null and only returns ARCHIVE_FATAL, touching
    // nothing.
    return fn ? fn(a) : ARCHIVE_FATAL;
}

extern "C" const char *archive_error_string(struct archive *a)
{
    static const auto fn = resolve<decltype(&::archive_error_string)>("archive_error_string");
    // Gives the fixed text instead of null, so anything that prints the error names the missing
    // library.
    return fn ? fn(a) : kMissingText;
}

extern "C" __LA_MODE_T archive_entry_filetype(struct archive_entry *e)
{
    static const auto fn = resolve<decltype(&::archive_entry_filetype)>("archive_entry_filetype");
    // Zero matches none of the AE_IF* file types, so the entry is of no known kind.
    return fn ? fn(e) : 0;
}

extern "C" __LA_MODE_T archive_entry_perm(struct archive_entry *e)
{
    static const auto fn = resolve<decltype(&::archive_entry_perm)>("archive_entry_perm");
    return fn ? fn(e) : 0;
}

extern "C" const char *archive_entry_pathname(struct archive_entry *e)
{
    static const auto fn = resolve<decltype(&::archive_entry_pathname)>("archive_entry_pathname");
    return fn ? fn(e) : nullptr;
}

extern "C" const wchar_t *archive_entry_pathname_w(struct archive_entry *e)
{
    static const auto fn = resolve<decltype(&::archive_entry_pathname_w)>("archive_entry_pathname_w");
    return fn ? fn(e) : nullptr;
}

extern "C" const char *archive_entry_hardlink(struct archive_entry *e)
{
    static const auto fn = resolve<decltype(&::archive_entry_hardlink)>("archive_entry_hardlink");
    return fn ? fn(e) : nullptr;
}

extern "C" const char *archive_entry_symlink(struct archive_entry *e)
{
    static const auto fn = resolve<decltype(&::archive_entry_symlink)>("archive_entry_symlink");
    return fn ? fn(e) : nullptr;
}

extern "C" int archive_entry_is_data_encrypted(struct archive_entry *e)
{
    static const auto fn = resolve<decltype(&::archive_entry_is_data_encrypted)>("archive_entry_is_data_encrypted");
    return fn ? fn(e) : 0;
}

extern "C" time_t archive_entry_mtime(struct archive_entry *e)
{
    static const auto fn = resolve<decltype(&::archive_entry_mtime)>("archive_entry_mtime");
    return fn ? fn(e) : 0;
}

extern "C" long archive_entry_mtime_nsec(struct archive_entry *e)
{
    static const auto fn = resolve<decltype(&::archive_entry_mtime_nsec)>("archive_entry_mtime_nsec");
    return fn ? fn(e) : 0;
}

extern "C" int archive_entry_mtime_is_set(struct archive_entry *e)
{
    static const auto fn = resolve<decltype(&::archive_entry_mtime_is_set)>("archive_entry_mtime_is_set");
    return fn ? fn(e) : 0;
}

extern "C" la_int64_t archive_entry_size(struct archive_entry *e)
{
    static const auto fn = resolve<decltype(&::archive_entry_size)>("archive_entry_size");
    // Size 0 goes with archive_entry_size_is_set giving 0, so the size reads as unknown rather
    // than empty.
    return fn ? fn(e) : 0;
}

extern "C" int archive_entry_size_is_set(struct archive_entry *e)
{
    static const auto fn = resolve<decltype(&::archive_entry_size_is_set)>("archive_entry_size_is_set");
    return fn ? fn(e) : 0;
}
