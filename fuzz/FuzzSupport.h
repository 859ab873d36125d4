#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What every fuzz target shares: the one-time set-up of the process, the
// folder an input may write into, and the way a target says that something
// that must always hold did not.
//
// The same target bodies run in two builds: under libFuzzer (clang, one
// executable per target) and inside the ordinary test executables, which
// feed them the kept corpus and the regression inputs. A broken invariant
// aborts under libFuzzer, so the fuzzer keeps the input; in the tests it
// throws, so the test names the input that broke it.

namespace fuzz {

using Bytes = std::span<const std::uint8_t>;
using Target = void (*)(Bytes);

struct TargetInfo {
    const char *name;
    Target run;
};

// Test output names a target by its name.
inline void PrintTo(const TargetInfo &target, std::ostream *os) { *os << target.name; }

// Every target, in the order the fuzz build and the tests list them.
[[nodiscard]] const std::vector<TargetInfo> &targets();

// Prepares the process once: a UTF-8 character type (archive names), a Qt
// application on the offscreen platform when none exists yet, no modal
// boxes, and a private data home so nothing touches the user's folders.
void initialize();

class InvariantBroken : public std::exception
{
public:
    explicit InvariantBroken(std::string what) : m_what(std::move(what)) {}
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

// How a broken invariant is reported: abort (the default, for libFuzzer) or
// throw InvariantBroken (for the tests).
enum class OnBroken { Abort, Throw };
void setOnBroken(OnBroken mode);
[[noreturn]] void broken(const std::string &what);
inline void require(bool holds, const char *what)
{
    if (!holds)
        broken(what);
}

// A fresh temporary folder for one input: `root()/out` is where the code
// under test may write; anything else appearing under root() is a write
// outside its folder. Removed on destruction.
class Sandbox
{
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    [[nodiscard]] const std::filesystem::path &root() const { return m_root; }
    [[nodiscard]] std::filesystem::path out() const { return m_root / "out"; }
    // Writes an input file next to out/ (allowed: the target put it there).
    std::filesystem::path put(const std::string &name, Bytes bytes);
    // Breaks the invariant when root() holds anything but out/ and the files
    // put() wrote, or when out/ holds a link that points outside out/.
    void requireConfined() const;
    // Every regular file below out/, relative to it.
    [[nodiscard]] std::vector<std::filesystem::path> outputFiles() const;

private:
    std::filesystem::path m_root;
    std::vector<std::string> m_inputs;
};

[[nodiscard]] inline std::string_view text(Bytes bytes)
{
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// The targets.
void unwrapPackage(Bytes);
void unrarExtract(Bytes);
void dataPacket(Bytes);
void rtfReader(Bytes);
void plainText(Bytes);
void waveFile(Bytes);
void zipRestore(Bytes);
void qvtpCheck(Bytes);

} // namespace fuzz
