/*
 * Manages wave format records as single heap blocks whose size comes from waveFormatSize: a PCM
 * record is the 18-byte head alone, and any other tag carries cbSize extra bytes right behind it.
 * Copying, parsing raw bytes, serialising and comparing all measure the record through that one
 * size. Every owned block comes from calloc in allocateFormat and goes back through free in the
 * deleter.
 */
#include "audio/chain/WaveFormat.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>

std::size_t waveFormatSize(const TWaveFormatEx *f)
{
    if (!f)
        return 0;
    if (f->wFormatTag == WAVE_FORMAT_PCM)
        return sizeof(TWaveFormatEx);
    // For example, an ADPCM head with cbSize 32 gives 18 + 32 = 50 bytes, while a PCM head ignores
    // cbSize, so a stray value there never enlarges the record.
    return sizeof(TWaveFormatEx) + f->cbSize;
}

void WaveFormatDeleter::operator()(TWaveFormatEx *f) const noexcept
{
    std::free(f);
}

namespace {

WaveFormatPtr allocateFormat(std::size_t size)
{
    // calloc: the record is zero-filled, and a packed struct needs no more
    // alignment than calloc gives.
    void *p = std::calloc(1, size);
    if (!p)
        throw std::bad_alloc();
    return WaveFormatPtr(static_cast<TWaveFormatEx *>(p));
}

} // namespace

WaveFormatPtr copyWaveFormat(const TWaveFormatEx *f)
{
    if (!f)
        return {};
    const std::size_t size = waveFormatSize(f);
    WaveFormatPtr copy = allocateFormat(size);
    std::memcpy(copy.get(), f, size);
    // A PCM source may carry a stale cbSize; clearing it keeps the copy's head consistent with its
    // 18-byte size.
    if (copy->wFormatTag == WAVE_FORMAT_PCM)
        copy->cbSize = 0;
    return copy;
}

WaveFormatPtr waveFormatFromBytes(const void *bytes, std::size_t size)
{
    // A PCM "fmt " chunk may be 16 bytes (no cbSize field at all).
    if (!bytes || size < 16)
        return {};
    TWaveFormatEx head;
    // Copies at most the 18-byte head; a 16-byte PCM chunk fills everything but cbSize.
    std::memcpy(&head, bytes, std::min(size, sizeof head));
    if (size < sizeof head)
        head.cbSize = 0;
    // Only non-PCM tags must bring every announced extra byte, e.g. 40 bytes with cbSize 32 are
    // rejected because 18 + 32 = 50 exceeds 40.
    if (head.wFormatTag == WAVE_FORMAT_PCM)
        head.cbSize = 0;
    else if (size < sizeof head + head.cbSize)
        return {};
    const std::size_t total = waveFormatSize(&head);
    WaveFormatPtr f = allocateFormat(total);
    std::memcpy(f.get(), &head, sizeof head);
    if (total > sizeof head)
        std::memcpy(reinterpret_cast<std::uint8_t *>(f.get()) + sizeof head,
                    static_cast<const std::uint8_t *>(bytes) + sizeof head, total - sizeof head);
    return f;
}

std::string waveFormatBytes(const TWaveFormatEx *f)
{
    if (!f)
        return {};
    return std::string(reinterpret_cast<const char *>(f), waveFormatSize(f));
}

bool sameWaveFormat(const TWaveFormatEx *a, const TWaveFormatEx *b)
{
    if (!a || !b)
        return a == b;
    const std::size_t size = waveFormatSize(a);
    // The sizes are compared first, so memcmp only ever runs over two records of equal length.
    return size == waveFormatSize(b) && std::memcmp(a, b, size) == 0;
}
