// Every fuzz target over its kept inputs: the seed corpus and the inputs
// that once broke something (fuzz/regressions/<target>/). A fault that the
// fuzzer found and we fixed stays fixed here, in the ordinary test run.

#include "FuzzSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> readAll(const fs::path &path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class FuzzCorpusTest : public ::testing::TestWithParam<fuzz::TargetInfo>
{
protected:
    // In Throw mode a broken invariant becomes `fuzz::InvariantBroken`. The loop can then record
    // the input and go on to the next one. TearDown sets the mode back to Abort.
    void SetUp() override { fuzz::setOnBroken(fuzz::OnBroken::Throw); }
    void TearDown() override { fuzz::setOnBroken(fuzz::OnBroken::Abort); }
};

TEST_P(FuzzCorpusTest, EveryKeptInputHoldsTheTargetsInvariants)
{
    const fuzz::TargetInfo target = GetParam();
    int inputs = 0;
    for (const char *kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(QUENVAR_SOURCE_DIR) / "fuzz" / kind / target.name;
        // A target may lack either folder. The count check at the end still fails if neither
        // folder holds any file.
        if (!fs::is_directory(dir))
            continue;
        for (const auto &entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file())
                continue;
            ++inputs;
            const std::vector<std::uint8_t> bytes = readAll(entry.path());
            try {
                target.run(fuzz::Bytes(bytes.data(), bytes.size()));
            } catch (const fuzz::InvariantBroken &e) {
                ADD_FAILURE() << entry.path() << ": " << e.what();
            } catch (const std::exception &e) {
                ADD_FAILURE() << entry.path() << ": unexpected exception: " << e.what();
            }
        }
    }
    EXPECT_GT(inputs, 0) << "no kept inputs for " << target.name;
}

// gtest builds test names from the target name, so that name must be a valid gtest identifier.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusTest, ::testing::ValuesIn(fuzz::targets()),
                         [](const ::testing::TestParamInfo<fuzz::TargetInfo> &info) {
                             return std::string(info.param.name);
                         });

// The checks themselves must be able to fail, or a green run means nothing.
TEST(FuzzSandboxTest, AFileBesideTheOutputFolderBreaksConfinement)
{
    // These tests do not use the fixture, so they switch the mode themselves. `EXPECT_*` does not
    // return early, so the reset at the end always runs.
    fuzz::setOnBroken(fuzz::OnBroken::Throw);
    fuzz::Sandbox box;
    std::ofstream(box.root() / "escaped.wav") << "x";
    EXPECT_THROW(box.requireConfined(), fuzz::InvariantBroken);
    fuzz::setOnBroken(fuzz::OnBroken::Abort);
}

TEST(FuzzSandboxTest, ALinkOutOfTheOutputFolderBreaksConfinement)
{
    fuzz::setOnBroken(fuzz::OnBroken::Throw);
    fuzz::Sandbox box;
    // A link inside the output folder that points outside breaks confinement. Once it is removed,
    // an ordinary file inside `out()` passes, unlike the file placed in `root()` beside the output
    // folder in the test above.
    fs::create_directory_symlink("/etc", box.out() / "etc");
    EXPECT_THROW(box.requireConfined(), fuzz::InvariantBroken);
    fs::remove(box.out() / "etc");
    std::ofstream(box.out() / "answer.wav") << "x";
    EXPECT_NO_THROW(box.requireConfined());
    fuzz::setOnBroken(fuzz::OnBroken::Abort);
}

} // namespace
