// splicor-cli on MP4 and QuickTime movies of several writers: read and written without libav
// (the media module is never loaded), every part exactly its prediction; a movie the MP4 copy
// declines goes to libavformat with the reason on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "media/mp4/Mp4Sources.h"
#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::Mp4Source;
using testing::TempDir;

// Single quotes keep a path with spaces as one shell word.
std::string quote(const std::string& text) { return "'" + text + "'"; }

// Each instance runs the test on one MP4 or QuickTime source from mp4Sources().
class CliMp4Test : public ::testing::TestWithParam<Mp4Source> {};

TEST_P(CliMp4Test, PartsAreWrittenWithoutLibavAtTheirPredictedSize) {
    std::string skip;
    const std::string source = testing::mp4Source(GetParam(), skip);
    // An empty path comes with a reason in skip: one that starts with "cannot" fails the test, and
    // any other reason skips it.
    if (source.empty() && skip.rfind("cannot", 0) == 0) FAIL() << skip;
    if (source.empty()) GTEST_SKIP() << skip;
    TempDir dir;
    const std::string out = dir.path("out");
    std::filesystem::create_directory(out);
    const std::string opened = dir.path("opened.txt");
    // strace writes every openat of the CLI and its children to opened.txt, so the log below shows
    // whether the media module or libavformat was ever opened.
    const testing::CommandRun run = testing::runCommand(
        // LeakSanitizer cannot work under ptrace: a sanitized build runs without leak checks here.
        "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -e trace=openat -o " +
            quote(opened) + " " + SPLICOR_CLI +
            " --json --write --parts 3 --output-dir " + quote(out) + " " + quote(source),
        dir.path("stderr.txt"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Standard error must stay empty, so no fallback reason may be printed.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(testing::fileBytes(opened).find("splicor-media"), std::string::npos);
    EXPECT_EQ(testing::fileBytes(opened).find("libavformat"), std::string::npos);
    const auto json = nlohmann::json::parse(run.out);
    const auto& parts = json["parts"];
    ASSERT_EQ(parts.size(), 3u);
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i]["file"].get<std::string>());
        EXPECT_EQ(parts[i]["writer"], "mp4-copy");
        // Each part's byte count in the JSON must equal both its prediction and the file's size on
        // disk.
        EXPECT_EQ(parts[i]["bytes"], json["predicted_part_bytes"][i]);
        EXPECT_EQ(parts[i]["bytes"].get<int64_t>(),
                  static_cast<int64_t>(std::filesystem::file_size(parts[i]["file"])));
    }
}

// Test names come from testNameOf, one per source.
INSTANTIATE_TEST_SUITE_P(Writers, CliMp4Test, ::testing::ValuesIn(testing::mp4Sources()),
                         [](const ::testing::TestParamInfo<Mp4Source>& info) {
                             return testing::testNameOf(info.param);
                         });

// Only the first source is remuxed, and it is skipped the same way when it cannot be had.
TEST(CliMp4, FragmentedMovieGoesToLibavformatWithTheReason) {
    std::string skip;
    const std::string source = testing::mp4Source(testing::mp4Sources()[0], skip);
    if (source.empty()) GTEST_SKIP() << skip;
    TempDir dir;
    const std::string fragmented = dir.path("fragmented.mp4");
    // ffmpeg's frag_keyframe+empty_moov writes an empty moov and puts the samples in fragments,
    // which the MP4 copy declines.
    ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -y -i " + quote(source) +
                           " -c copy -movflags frag_keyframe+empty_moov " + quote(fragmented))
                              .c_str()),
              0);
    const testing::CommandRun run = testing::runCommand(
        std::string(SPLICOR_CLI) + " --json --write --parts 2 " + quote(fragmented),
        dir.path("stderr.txt"));
    // The decline is not an error: the parts are still written, and only the reason goes to
    // standard error.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("the MP4 copy does not take it (a fragmented movie"), std::string::npos)
        << run.err;
    const auto json = nlohmann::json::parse(run.out);
    ASSERT_EQ(json["parts"].size(), 2u);
    // The first part shows which writer took over.
    EXPECT_EQ(json["parts"][0]["writer"], "libavformat");
}

}  // namespace
}  // namespace splicor
