// Encoder quality: signal-to-noise ratio of our MS ADPCM encoder against
// sox's on the same speech and music, each heard through both kinds of
// decoder (sox shifts the prediction, ffmpeg and the player divide it).
// Exit status 1 when ours is worse than sox's anywhere.

#include "BenchSignals.h"
#include "audio/codec/MSAdpcm.h"

#include <chrono>
#include <cstring>
#include <unistd.h>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using namespace benchsig;

int main()
{
    // The folder name carries the process id, so two runs at once never share src.wav or sox's
    // outputs; it is removed before returning.
    const fs::path dir = fs::temp_directory_path() / ("quenvar_bench_adpcm_" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Case {
        const char *name;
        std::vector<std::int16_t> pcm;
    };
    Case cases[] = {{"speech", speech(dir, 20)}, {"music", music(20)}};
    auto fmt = msadpcm::answerFormat();
    // Two decoders for our blocks: Floor rounding matches sox's shifted prediction, and TowardZero
    // matches the divided one of ffmpeg and the player.
    msadpcm::Decoder floorDec(msadpcm::parseFormat(fmt.get()), msadpcm::Rounding::Floor);
    msadpcm::Decoder zeroDec(msadpcm::parseFormat(fmt.get()), msadpcm::Rounding::TowardZero);
    int status = 0;
    std::printf("%-8s %-22s %10s %12s %14s\n", "signal", "encoder", "via sox", "via ffmpeg", "encode x rt");
    for (Case &c : cases) {
        // Speech is empty when its tools failed; that signal is skipped, but the run still exits
        // with 1.
        if (c.pcm.empty()) {
            std::printf("%-8s (espeak-ng or sox failed)\n", c.name);
            status = 1;
            continue;
        }
        // The samples are interleaved stereo, so there are size/2 frames: 1,764,000 samples / 2 /
        // 44100 = 20 s.
        const double seconds = c.pcm.size() / 2 / 44100.0;
        const fs::path src = dir / "src.wav";
        std::string pcmFmt(18, '\0');
        {
            // The header is plain 16-bit stereo PCM at 44.1 kHz: block align 2 channels × 2 bytes
            // = 4, byte rate 44100 × 4 = 176400.
            TWaveFormatEx f;
            f.wFormatTag = 1;
            f.nChannels = 2;
            f.nSamplesPerSec = 44100;
            f.nBlockAlign = 4;
            f.nAvgBytesPerSec = 176400;
            f.wBitsPerSample = 16;
            std::memcpy(pcmFmt.data(), &f, 18);
        }
        writeWave(src, pcmFmt, c.pcm.data(), c.pcm.size() * 2);
        const fs::path soxFile = dir / "sox.wav";
        // Sox encodes once, and that one file is decoded by both sox and ffmpeg, so sox's encoder
        // meets the same two decoder kinds as ours.
        run("sox -q '" + src.string() + "' -e ms-adpcm '" + soxFile.string() + "'");
        run("sox -q '" + soxFile.string() + "' -b 16 -e signed-integer '" + (dir / "sox_sox.wav").string() + "'");
        run("ffmpeg -nostdin -loglevel error -y -i '" + soxFile.string() + "' -c:a pcm_s16le '"
            + (dir / "sox_ff.wav").string() + "'");
        const double soxViaSox = snrDb(c.pcm, readPcmData(dir / "sox_sox.wav"));
        const double soxViaFf = snrDb(c.pcm, readPcmData(dir / "sox_ff.wav"));
        std::printf("%-8s %-22s %9.2f dB %9.2f dB %14s\n", c.name, "sox -e ms-adpcm", soxViaSox, soxViaFf, "-");

        // Only width 2 decides the exit status; widths 1 and 4 are printed for comparison.
        for (int width : {1, 2, 4}) {
            const auto t0 = std::chrono::steady_clock::now();
            const auto blocks = msadpcm::encode(c.pcm, 2, 2048, width);
            // The timing covers encoding alone; seconds / secs tells how many times faster than
            // real time it ran.
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const double viaSox = snrDb(c.pcm, floorDec.decode(blocks));
            const double viaFf = snrDb(c.pcm, zeroDec.decode(blocks));
            char label[40];
            std::snprintf(label, sizeof label, "ours, trellis %d%s", width, width == 2 ? " (used)" : "");
            std::printf("%-8s %-22s %9.2f dB %9.2f dB %13.0fx\n", c.name, label, viaSox, viaFf, seconds / secs);
            // Ours loses if its SNR is below sox's through either decoder.
            if (width == 2 && (viaSox < soxViaSox || viaFf < soxViaFf))
                status = 1;
        }
    }
    fs::remove_all(dir);
    return status;
}
