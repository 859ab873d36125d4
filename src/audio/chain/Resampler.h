#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

// Sample-rate conversion over libsoxr (high quality, linear phase), for
// interleaved sound of one or more channels. A Resampler converts a stream
// piece by piece: each process() call returns what the converter can give
// for the input so far, and flush() the rest once the input has ended.
// The filter's delay is removed: input and output start together, and
// after flush() the output lasts as long as the input did (to a sample).
//
// One object serves one stream on one thread at a time.
namespace audio {

class ResamplerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class Resampler
{
public:
    enum class Samples { Int16, Float32 };

    // Throws ResamplerError when libsoxr refuses the rates or channels.
    Resampler(double inRate, double outRate, unsigned channels, Samples samples = Samples::Int16);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    // Converts `frames` frames and appends the output frames to `out`.
    // The overload must match the sample type given to the constructor.
    void process(const std::int16_t *in, std::size_t frames, std::vector<std::int16_t> &out);
    void process(const float *in, std::size_t frames, std::vector<float> &out);
    // Ends the input: appends what the filter still holds.
    void flush(std::vector<std::int16_t> &out);
    void flush(std::vector<float> &out);

    [[nodiscard]] double inRate() const { return m_inRate; }
    [[nodiscard]] double outRate() const { return m_outRate; }
    [[nodiscard]] unsigned channels() const { return m_channels; }

private:
    template <typename T>
    void run(const T *in, std::size_t frames, std::vector<T> &out, Samples expected);

    struct Handle;
    std::unique_ptr<Handle> m_handle;
    double m_inRate;
    double m_outRate;
    unsigned m_channels;
    Samples m_samples;
    std::uint64_t m_framesIn = 0;
    std::uint64_t m_framesOut = 0;
    bool m_flushed = false;
};

// Converts a whole piece of interleaved float sound at once.
[[nodiscard]] std::vector<float> resample(const std::vector<float> &in, unsigned channels, double inRate,
                                          double outRate);
// Converts a whole piece of interleaved 16-bit sound at once; equal rates
// give a copy. Any thread; each call is independent.
[[nodiscard]] std::vector<std::int16_t> resample16(std::span<const std::int16_t> in, unsigned channels,
                                                   double inRate, double outRate);

} // namespace audio
