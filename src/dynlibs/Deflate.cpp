// libdeflate's functions, loaded on first use (dynlibs/LazyLibrary.h): only
// packing and restoring answers need them.
#include "dynlibs/LazyLibrary.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

namespace {

dynlibs::LazyLibrary &libdeflate()
{
    static dynlibs::LazyLibrary library(QUENVAR_SONAME_DEFLATE, "打包和恢复录音", "pack and restore the answers");
    return library;
}

template <typename F>
F resolve(const char *name)
{
    return libdeflate().function<F>(name);
}

} // namespace

// Without the library no compressor or decompressor is made, which the
// callers report. The checksum never fails: zlib, which the program links
// anyway, computes the same CRC-32, so a stored entry is never written
// with a wrong one.

extern "C" LIBDEFLATEAPI struct libdeflate_compressor *libdeflate_alloc_compressor(int compression_level)
{
    static const auto fn = resolve<decltype(&::libdeflate_alloc_compressor)>("libdeflate_alloc_compressor");
    return fn ? fn(compression_level) : nullptr;
}

extern "C" LIBDEFLATEAPI size_t libdeflate_deflate_compress(struct libdeflate_compressor *compressor, const void *in,
                                                            size_t in_nbytes, void *out, size_t out_nbytes_avail)
{
    static const auto fn = resolve<decltype(&::libdeflate_deflate_compress)>("libdeflate_deflate_compress");
    return fn ? fn(compressor, in, in_nbytes, out, out_nbytes_avail) : 0;
}

extern "C" LIBDEFLATEAPI void libdeflate_free_compressor(struct libdeflate_compressor *compressor)
{
    static const auto fn = resolve<decltype(&::libdeflate_free_compressor)>("libdeflate_free_compressor");
    if (fn)
        fn(compressor);
}

extern "C" LIBDEFLATEAPI struct libdeflate_decompressor *libdeflate_alloc_decompressor(void)
{
    static const auto fn = resolve<decltype(&::libdeflate_alloc_decompressor)>("libdeflate_alloc_decompressor");
    return fn ? fn() : nullptr;
}

extern "C" LIBDEFLATEAPI enum libdeflate_result
libdeflate_deflate_decompress_ex(struct libdeflate_decompressor *decompressor, const void *in, size_t in_nbytes,
                                 void *out, size_t out_nbytes_avail, size_t *actual_in_nbytes_ret,
                                 size_t *actual_out_nbytes_ret)
{
    static const auto fn = resolve<decltype(&::libdeflate_deflate_decompress_ex)>("libdeflate_deflate_decompress_ex");
    return fn ? fn(decompressor, in, in_nbytes, out, out_nbytes_avail, actual_in_nbytes_ret, actual_out_nbytes_ret)
              : LIBDEFLATE_BAD_DATA;
}

extern "C" LIBDEFLATEAPI void libdeflate_free_decompressor(struct libdeflate_decompressor *decompressor)
{
    static const auto fn = resolve<decltype(&::libdeflate_free_decompressor)>("libdeflate_free_decompressor");
    if (fn)
        fn(decompressor);
}

extern "C" LIBDEFLATEAPI uint32_t libdeflate_crc32(uint32_t crc, const void *buffer, size_t len)
{
    static const auto fn = resolve<decltype(&::libdeflate_crc32)>("libdeflate_crc32");
    if (fn)
        return fn(crc, buffer, len);
    // zlib takes at most UINT_MAX bytes a call.
    const auto *bytes = static_cast<const Bytef *>(buffer);
    uLong sum = crc;
    while (len > 0) {
        const auto chunk = static_cast<uInt>(std::min<size_t>(len, 1u << 30));
        sum = ::crc32(sum, bytes, chunk);
        bytes += chunk;
        len -= chunk;
    }
    return static_cast<uint32_t>(sum);
}
