#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pkgtest {

// zlib stream of data (with header and Adler-32 trailer).
[[nodiscard]] std::string zlibCompress(std::string_view data);

// A package: the size field, four further header bytes, then the payload.
[[nodiscard]] std::string package(std::string_view rar, std::int32_t size, std::uint32_t bytes4to7 = 0);
[[nodiscard]] inline std::string package(std::string_view rar)
{
    return package(rar, std::int32_t(rar.size()));
}

// Every regular file below folder (relative UTF-8 path -> content).
[[nodiscard]] std::map<std::string, std::string> treeOf(const std::filesystem::path &folder);

// A RAR 5 archive of stored files (name as UTF-8 bytes -> content), written
// by the format's own rules: the names are UTF-8, as RAR 5 always stores them.
[[nodiscard]] std::string rar5Stored(const std::vector<std::pair<std::string, std::string>> &files);

// Silence as a WAVE file (44.1 kHz, 16-bit stereo) the media engine opens.
[[nodiscard]] std::string silentWav(int ms = 1000);

// The real archives of the shared test data.
[[nodiscard]] std::filesystem::path rarSample(const char *name);

} // namespace pkgtest
