#pragma once

#include "audio/capture/WaveInDevice.h"

// The real wave-in device table, over PortAudio. Device numbers are
// PortAudio's input devices in index order; the mapper (-1) is the default
// input device. A device records 8- or 16-bit PCM, or MS ADPCM: the mapper's
// way of recording ADPCM is to capture 16-bit PCM and encode it block by
// block. A device that cannot record the asked-for rate or channel count
// itself is opened in a layout it does record, and the table converts
// (channels duplicated or averaged, the rate changed through libsoxr).
// PortAudio's callback only copies samples into a lock-free ring; a pump
// thread per open device converts and encodes them and fills the queued
// buffers in order, reporting each full one through WIM_DATA. A device
// that stops delivering while it records (unplugged) returns its buffers
// and refuses new ones with WAVERR_DEVICELOST.
//
// PortAudio reads the system's devices when it starts. The table starts it
// at the first use and again at each rescan() made while none of its
// devices is open (each new capture component asks for one), so devices
// plugged in meanwhile appear. ALSA_CONFIG_PATH is read at those starts.
[[nodiscard]] TWaveInDeviceTable &portAudioWaveInDevices();

// Statistics of the last device opened through the table (for tests and
// benchmarks): frames PortAudio delivered, frames lost because the ring was
// full, bytes lost because no buffer was queued.
struct PortAudioCaptureStats {
    std::uint64_t framesCaptured = 0;
    std::uint64_t framesDropped = 0;
    std::uint64_t bytesDropped = 0;
};
[[nodiscard]] PortAudioCaptureStats portAudioCaptureStats();
