// splicor-cli's key-frame plans and --write through the real binary, on movies ffmpeg writes in
// the run; ffprobe checks the parts.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "SampleLog.h"
#include "media/avi/AviCopy.h"
#include "media/MediaClips.h"
#include "media/MediaIndex.h"
#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::ClipSpec;
using testing::PacketTotals;
using testing::packetTotals;
using testing::ProbePacket;
using testing::TempDir;

// Wraps the text in single quotes so that temporary paths with spaces or shell characters reach
// the binary as one argument.
std::string quote(const std::string& text) { return "'" + text + "'"; }

// Runs the binary through the shell; prefix may set a limit ("ulimit -f 100;").
testing::CommandRun runCli(const std::string& arguments, const TempDir& dir,
                           const std::string& prefix = "") {
    // The prefix goes before the binary's path, so a `ulimit` in it binds only this shell and the
    // binary it starts. The path passed for standard error is stderr.txt in the test's folder.
    return testing::runCommand(prefix + std::string(SPLICOR_CLI) + " " + arguments,
                               dir.path("stderr.txt"));
}

using testing::filesIn;

// A part size that gives about `parts` parts of the clip.
int64_t partSizeFor(const std::string& clip, int parts) {
    // Gives an even share of the file plus 5 %, so that the bytes each part adds to its packets
    // fit without forcing one part more. Multiplying before dividing keeps the fraction. Example:
    // 1,000,000 bytes and 2 parts give 21,000,000 / 40 = 525,000.
    return static_cast<int64_t>(std::filesystem::file_size(clip)) * 21 / (20 * parts);
}

// The parameter is the clip's kind and the number of parts asked for through `partSizeFor`.
class CliWriteTest : public ::testing::TestWithParam<std::tuple<ClipSpec, int>> {};

// Writes the parts with a JSON report, then checks the report against the files on disk and
// against ffprobe's packets of the source.
TEST_P(CliWriteTest, PartsHoldTheSourceStartOnKeyFramesAndMatchThePrediction) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const auto& [clip, wanted] = GetParam();
    // An empty path means the clip could not be had, which the assertion below turns into a
    // failure.
    const std::string source = testing::sharedClip(clip);
    ASSERT_FALSE(source.empty());
    TempDir dir;
    const std::string out = dir.path("out");
    std::filesystem::create_directory(out);
    // The parts go to a folder of their own, so the listing below shows only what this run left.
    const testing::CommandRun run =
        runCli("--json --write --output-dir " + quote(out) + " --part-size " +
                   std::to_string(partSizeFor(source, wanted)) + " " + quote(source),
               dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");  // standard error is no terminal: no progress line
    // A report that is not JSON throws here, which fails the test.
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["key_frames_known"], true);
    const auto& parts = json["parts"];
    ASSERT_TRUE(parts.is_array());
    // The 5 % margin aims at 2 or 3 parts, but cuts fall on key frames, so up to 4 are accepted.
    ASSERT_GE(parts.size(), 2u);
    ASSERT_LE(parts.size(), 4u);
    // N parts need N − 1 key-frame cuts, and each part has one capacity and one predicted size.
    ASSERT_EQ(json["key_frame_cuts"].size() + 1, parts.size());
    ASSERT_EQ(json["part_capacity"].size(), parts.size());
    ASSERT_EQ(json["predicted_part_bytes"].size(), parts.size());

    // Expected names run from stem.part1.ext to stem.partN.ext; a temporary name left in the
    // folder would make the listing differ.
    std::vector<std::string> names;
    const std::string stem = clip.name;
    for (size_t i = 1; i <= parts.size(); ++i)
        names.push_back(stem + ".part" + std::to_string(i) + "." + clip.extension);
    EXPECT_EQ(filesIn(out), names);  // no temporary file left

    // The source's packet totals, which the parts must add up to exactly: no packet lost or
    // doubled.
    const PacketTotals whole = packetTotals(testing::probePackets(source));
    PacketTotals sum;
    int64_t frames = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto& part = parts[i];
        const std::string path = part["file"];
        SCOPED_TRACE(path);
        const int64_t bytes = part["bytes"];
        // The size the report gives must be the size on disk.
        EXPECT_EQ(bytes, static_cast<int64_t>(std::filesystem::file_size(path)));
        EXPECT_EQ(part["predicted_bytes"], json["predicted_part_bytes"][i]);
        // Part 0 starts at frame 0, and part i at the cut before it, `key_frame_cuts[i - 1]`.
        EXPECT_EQ(part["first_frame"], i == 0 ? 0 : json["key_frame_cuts"][i - 1].get<int64_t>());
        EXPECT_LE(bytes, json["part_capacity"][i].get<int64_t>());
        const int64_t predicted = part["predicted_bytes"];
        // The prediction may miss by 0.1 % of the part, but at least 16 KiB is allowed. Example: a
        // 5,000,000-byte part gives 5,000, so 16,384 applies.
        EXPECT_LE(std::abs(bytes - predicted), std::max<int64_t>(bytes / 1000, 16 * 1024))
            << "predicted " << predicted;
        // The copies lay every part out before writing it: its size is the prediction.
        if (std::string(clip.extension) == "mp4") {
            // An MP4 source is always written by the MP4 copy, never by libavformat.
            EXPECT_EQ(part["writer"], "mp4-copy");
        }
        // Only the libavformat writer is held to the tolerance above; every other writer must hit
        // its prediction to the byte.
        if (part["writer"] != "libavformat") {
            EXPECT_EQ(bytes, predicted);
        }
        // The frame counts of the parts must add up to the report's frame_count.
        frames += part["frames"].get<int64_t>();

        const std::vector<ProbePacket> packets = testing::probePackets(path);
        // Each part's first video packet must be a key frame, so the part decodes from its start.
        const auto firstVideo = std::find_if(packets.begin(), packets.end(),
                                             [](const ProbePacket& p) { return p.video; });
        ASSERT_NE(firstVideo, packets.end());
        EXPECT_TRUE(firstVideo->key);
        EXPECT_EQ(testing::decodeErrors(path), "");
        // Per-part totals are summed field by field to compare with the whole source below.
        const PacketTotals t = packetTotals(packets);
        sum.videoPackets += t.videoPackets;
        sum.videoBytes += t.videoBytes;
        sum.audioPackets += t.audioPackets;
        sum.audioBytes += t.audioBytes;
    }
    EXPECT_EQ(frames, json["frame_count"].get<int64_t>());
    EXPECT_EQ(sum.videoPackets, whole.videoPackets);
    EXPECT_EQ(sum.videoBytes, whole.videoBytes);
    EXPECT_EQ(sum.audioPackets, whole.audioPackets);
    EXPECT_EQ(sum.audioBytes, whole.audioBytes);
}

// Every standard clip is run with about 2 and about 3 parts. The name, such as
// `<name>_<ext>_about2parts`, must be a valid test-name identifier.
INSTANTIATE_TEST_SUITE_P(Clips, CliWriteTest,
                         ::testing::Combine(::testing::ValuesIn(testing::standardClips()),
                                            ::testing::Values(2, 3)),
                         [](const auto& info) {
                             const ClipSpec& clip = std::get<0>(info.param);
                             return std::string(clip.name) + "_" + clip.extension + "_about" +
                                    std::to_string(std::get<1>(info.param)) + "parts";
                         });

// A copy of a clip in a folder of its own, and what must stay as it is.
class CliWriteFailure : public ::testing::Test {
protected:
    // Copies the first standard clip as src/movie.avi and remembers its bytes. The part size aims
    // at about three parts.
    void SetUp() override {
        if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        const std::string clip = testing::sharedClip(testing::standardClips()[0]);
        ASSERT_FALSE(clip.empty());
        std::filesystem::create_directory(m_dir.path("src"));
        m_source = m_dir.path("src/movie.avi");
        std::filesystem::copy_file(clip, m_source);
        m_sourceBytes = testing::fileBytes(m_source);
        m_partSize = std::to_string(partSizeFor(m_source, 3));
    }
    // A skip in SetUp leaves m_source empty, so the check of the source runs only when a copy was
    // made.
    void TearDown() override {
        if (!m_source.empty()) {
            EXPECT_TRUE(testing::fileBytes(m_source) == m_sourceBytes) << "source changed";
        }
    }
    // Extra options such as --force go before the source path.
    std::string writeInto(const std::string& dir, const std::string& more = "") const {
        return "--write --part-size " + m_partSize + " --output-dir " + quote(dir) + " " + more +
               " " + quote(m_source);
    }
    TempDir m_dir;
    std::string m_source;
    std::string m_sourceBytes;
    std::string m_partSize;
};

// A part name that is taken refuses the whole write unless --force is given.
TEST_F(CliWriteFailure, ExistingPartIsKeptWithoutForce) {
    const std::string out = m_dir.path("src");
    std::ofstream(m_dir.path("src/movie.part2.avi")) << "keep me";
    const testing::CommandRun refused = runCli(writeInto(out), m_dir);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("movie.part2.avi exists already (--force replaces it)"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "");
    // Not even part 1, whose name was free, may be left behind by the refused write.
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"movie.avi", "movie.part2.avi"}));
    EXPECT_EQ(testing::fileBytes(m_dir.path("src/movie.part2.avi")), "keep me");

    // --force replaces the foreign part 2; it must then decode as a real part.
    const testing::CommandRun forced = runCli(writeInto(out, "--force"), m_dir);
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(testing::decodeErrors(m_dir.path("src/movie.part2.avi")), "");
}

// The shell's file-size limit stops the first part's writes partway through. No part may be left,
// not even the parts before the failure.
TEST_F(CliWriteFailure, FileSizeLimitLeavesNoPart) {
    const std::string out = m_dir.path("out");
    std::filesystem::create_directory(out);
    // 100 blocks of at least 512 bytes: below the first part's size.
    const testing::CommandRun run = runCli(writeInto(out), m_dir, "ulimit -f 100; ");
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("cannot write the parts, none was written"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
    // The folder must be empty: no partial part and no temporary file.
    EXPECT_TRUE(filesIn(out).empty());
}

TEST_F(CliWriteFailure, FullFilesystemLeavesNoPart) {
    const std::string out = m_dir.path("tiny");
    std::filesystem::create_directory(out);
    // Mounting needs privileges, so the test skips where it cannot mount. The tmpfs gives 400 KiB,
    // which the test counts on being too little for the parts.
    if (::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=400k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const testing::CommandRun run = runCli(writeInto(out), m_dir);
    // Only EXPECTs follow, so the unmount below is reached even when a check fails.
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("cannot write the parts, none was written"), std::string::npos)
        << run.err;
    EXPECT_TRUE(filesIn(out).empty());
    ::umount(out.c_str());
}

// Files that are no movie: a clear reason and exit 2, nothing written.
struct BrokenCase {
    // The case's name, which is also the test's name suffix.
    const char* name;
    size_t clip;    // index into standardClips()
    double keep;    // the fraction of the file kept
    bool scramble;  // its first 4 KiB overwritten
};

// gtest prints the parameter through this, so failures show the case's name and not its raw bytes.
void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class CliBrokenMovie : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(CliBrokenMovie, ExitsTwoWithAReason) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const BrokenCase& c = GetParam();
    const ClipSpec& clipKind = testing::standardClips()[c.clip];
    const std::string clip = testing::sharedClip(clipKind);
    ASSERT_FALSE(clip.empty());
    TempDir dir;
    std::string bytes = testing::fileBytes(clip);
    // keep 0 truncates the file to nothing, and 0.5 to its first half.
    bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * c.keep));
    // Overwrites at most the first 4096 bytes, or the whole file when it is shorter, with a
    // pattern computed from each index.
    if (c.scramble)
        for (size_t i = 0; i < std::min<size_t>(4096, bytes.size()); ++i)
            bytes[i] = static_cast<char>(i * 37 + 11);
    const std::string path = dir.write(std::string("broken.") + clipKind.extension, bytes);
    // Both the plan alone and a write must refuse the file in the same way.
    for (const std::string options : {"--json", "--json --write"}) {
        SCOPED_TRACE(options);
        const testing::CommandRun run = runCli(options + " " + quote(path), dir);
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_EQ(run.out, "");
        // rfind at 0 tests for a prefix: the message must start with the program's name and the
        // path.
        EXPECT_EQ(run.err.rfind("splicor-cli: " + path + ": ", 0), 0u) << run.err;
        // The message must be longer than the bare "cannot read the file" text with an empty
        // reason, so some reason follows.
        EXPECT_GT(run.err.size(), ("splicor-cli: " + path + ": cannot read the file: \n").size())
            << run.err;
        // Neither run may have written a part beside the broken file.
        EXPECT_EQ(filesIn(dir.path("")),
                  std::vector<std::string>{"broken." + std::string(clipKind.extension)});
    }
}

// Clip 2 is the Matroska clip and clip 3 the MP4 one. keep 0 gives an empty file, 0.5 a cut-off
// one, and 1 with scramble a file of full length whose head is overwritten.
INSTANTIATE_TEST_SUITE_P(Files, CliBrokenMovie,
                         ::testing::Values(BrokenCase{"empty_mkv", 2, 0, false},
                                           BrokenCase{"truncated_mkv", 2, 0.5, false},
                                           BrokenCase{"corrupt_mkv", 2, 1, true},
                                           BrokenCase{"empty_mp4", 3, 0, false},
                                           BrokenCase{"truncated_mp4", 3, 0.5, false},
                                           BrokenCase{"corrupt_mp4", 3, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The plans without --write: a table of option sets on the XviD clip (key frames every 25).
struct PlanCase {
    const char* name;
    const char* options;
    int exitCode;
    // When false, the plan exists but no cuts fit, and key_frame_cuts is null.
    bool fits;  // key_frame_cuts is a list
    const char* stderrHas;
};

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

class CliKeyFramePlan : public ::testing::TestWithParam<PlanCase> {};

// Each case runs the plan with --json on the XviD clip, without writing.
TEST_P(CliKeyFramePlan, FieldsAndExitCode) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const PlanCase& c = GetParam();
    const std::string clip = testing::sharedClip(testing::standardClips()[0]);
    ASSERT_FALSE(clip.empty());
    TempDir dir;
    const testing::CommandRun run =
        runCli(std::string("--json ") + c.options + " " + quote(clip), dir);
    ASSERT_EQ(run.exitCode, c.exitCode) << run.err;
    // An empty stderrHas is always found, since find("") returns 0, so those cases check nothing
    // on standard error.
    EXPECT_NE(run.err.find(c.stderrHas), std::string::npos) << run.err;
    // A refused run must print no JSON at all.
    if (c.exitCode != 0) {
        EXPECT_EQ(run.out, "");
        return;
    }
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["mode"], "idx1");  // an AVI below 2 GB keeps its own readers
    EXPECT_EQ(json["key_frames_known"], true);
    ASSERT_EQ(json["key_frame_cuts"].is_array(), c.fits);
    if (!c.fits) {
        EXPECT_TRUE(json["predicted_part_bytes"].is_null());
        return;
    }
    // In AVI a video packet's timestamp is its frame number (an empty chunk leads this clip).
    std::vector<int64_t> keyFrames;
    // Collects the decode timestamps of the key video packets, which are frame numbers here.
    for (const ProbePacket& p : testing::probePackets(clip))
        if (p.video && p.key) keyFrames.push_back(p.dts);
    int64_t previous = 0;
    // Every cut must land on a key frame, and cuts must rise strictly. Since previous starts at 0,
    // a cut at frame 0 fails.
    for (const auto& cut : json["key_frame_cuts"]) {
        EXPECT_NE(std::find(keyFrames.begin(), keyFrames.end(), cut.get<int64_t>()),
                  keyFrames.end())
            << cut;
        EXPECT_GT(cut.get<int64_t>(), previous);
        previous = cut;
    }
    // One predicted size per part: the cuts plus one.
    EXPECT_EQ(json["predicted_part_bytes"].size(), json["key_frame_cuts"].size() + 1);
    // A plan without --write reports no parts.
    EXPECT_FALSE(json.contains("parts"));
}

// Where no cuts fit, the plan alone still exits 0 with the field null, while --write turns the
// same case into exit 2.
INSTANTIATE_TEST_SUITE_P(
    Options, CliKeyFramePlan,
    ::testing::Values(PlanCase{"cd_plan", "--key-frames", 0, true, ""},
                      PlanCase{"three_parts", "--parts 3", 0, true, ""},
                      PlanCase{"part_size", "--part-size 300K", 0, true, ""},
                      // Twelve key frames behind frame 0: at most 13 parts.
                      PlanCase{"more_parts_than_key_frames", "--parts 20", 0, false,
                               "no key-frame cuts fit: 20 parts need 20 key frames"},
                      PlanCase{"too_small_part", "--part-size 20K", 0, false,
                               "no key-frame cuts fit"},
                      PlanCase{"write_what_does_not_fit", "--parts 20 --write", 2, false,
                               "no key-frame cuts fit"}),
    [](const auto& info) { return std::string(info.param.name); });

// Usage errors: exit 64 with the option named, before anything is read or written.
TEST(CliUsage, BadPartOptions) {
    // The files only hold text that is no log or movie. A run that read them would fail with 2, so
    // exit 64 shows the options were refused before any reading.
    TempDir dir;
    const std::string log = dir.write("divx.log", "not read");
    const std::string avi = dir.write("movie.avi", "not read");
    // Each case names a part of the message that must appear, usually the option at fault.
    const struct {
        std::string arguments;
        const char* message;
    } cases[] = {
        {"--part-size 0 " + avi, "--part-size must be"},
        {"--part-size 12Q " + avi, "--part-size must be"},
        {"--part-size -5 " + avi, "--part-size"},
        {"--parts 0 " + avi, "--parts"},
        {"--parts two " + avi, "--parts"},
        {"--parts 2 --part-size 1M " + avi, "--part-size excludes --parts"},
        {"--write " + log, "--write cuts a movie"},
        {"--output-dir /tmp " + avi, "--output-dir requires --write"},
        {"--reader ffmpeg " + avi, "--reader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const testing::CommandRun run = runCli(c.arguments, dir);
        EXPECT_EQ(run.exitCode, 64);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // No run may have added a file to the folder.
    EXPECT_EQ(filesIn(dir.path("")), (std::vector<std::string>{"divx.log", "movie.avi"}));
}

// A log tells no key frames: the plan says so and still exits 0, the fields null.
TEST(CliUsage, KeyFramesOfALogAreUnknown) {
    TempDir dir;
    const std::string log =
        dir.write("divx.log", samples::encoderLog(std::vector<int64_t>(500, 80000)));
    // Part options on a log give a plan whose key-frame fields are null.
    const testing::CommandRun run = runCli("--json --parts 2 " + quote(log), dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("the key frames are unknown"), std::string::npos) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["key_frames_known"], false);
    EXPECT_TRUE(json["key_frame_cuts"].is_null());
    EXPECT_TRUE(json["part_capacity"].is_null());
    EXPECT_TRUE(json["predicted_part_bytes"].is_null());
    // The plain CD plan is still given: an empty list of cuts.
    EXPECT_EQ(json["cuts"], nlohmann::json::array());  // the CD plan as before
}

// On a terminal the progress line is the only thing on standard error, and it is erased.
TEST(CliTerminal, ProgressIsErasedAndNothingElseAppears) {
    // Runs a write under a pseudo-terminal, so standard error is a terminal and progress is shown.
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    if (std::system("script --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "util-linux script is needed";
    const std::string clip = testing::sharedClip(testing::standardClips()[2]);
    ASSERT_FALSE(clip.empty());
    TempDir dir;
    const std::string command = std::string(SPLICOR_CLI) +
                                " --json --parts 3 --write --output-dir " + quote(dir.path("")) +
                                " " + quote(clip) + " >" + quote(dir.path("out.json"));
    // script -e passes on the command's exit code. Standard output goes to out.json, so the
    // transcript holds only standard error, and the echo appends "exit" and the code.
    const std::string transcript = testing::commandOutput(
        "script -qec " + quote(command) + " /dev/null </dev/null 2>&1; echo \"exit $?\"");
    ASSERT_NE(transcript.find("exit 0"), std::string::npos) << transcript;
    // Everything before the exit line is what the binary wrote to the terminal.
    std::string rest = transcript.substr(0, transcript.rfind("exit 0"));
    // Remove every progress text and the erasing spaces: nothing may remain.
    std::string left;
    // Skips each text from "\rsplicor-cli: " up to and including its '%', as well as every space
    // and carriage return, and collects everything else. Example: "\rsplicor-cli: 42%\r        \r"
    // leaves nothing.
    for (size_t at = 0; at < rest.size();) {
        // The marker is 14 characters: the carriage return, "splicor-cli", the colon and the
        // space.
        if (rest.compare(at, 14, "\rsplicor-cli: ") == 0) {
            at = rest.find('%', at);
            // A progress text with no '%' after it takes the rest of the transcript.
            at = at == std::string::npos ? rest.size() : at + 1;
        } else if (rest[at] == ' ' || rest[at] == '\r') {
            ++at;
        } else {
            left += rest[at++];
        }
    }
    EXPECT_EQ(left, "") << transcript;
    // The erase check only applies when progress was printed at all. The last thing written must
    // be the carriage return that follows the erasing spaces.
    const size_t lastProgress = rest.rfind("%");
    if (lastProgress != std::string::npos) {
        EXPECT_EQ(rest.back(), '\r') << "the progress line was not erased";
    }
    // The write itself must have produced the three parts asked for.
    EXPECT_EQ(nlohmann::json::parse(testing::fileBytes(dir.path("out.json")))["parts"].size(), 3u);
}

// An AVI above 2 GB (a clip with a sparse tail): refused by the plan alone as before, read
// through libavformat when parts are asked for.
TEST(CliLargeAvi, KeyFrameOptionsReadItThroughLibav) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const std::string clip = testing::sharedClip(testing::standardClips()[0]);
    ASSERT_FALSE(clip.empty());
    TempDir dir;
    const std::string large = dir.path("large.avi");
    std::filesystem::copy_file(clip, large);
    // Extends the copy with zero bytes to 2200 MiB (2,306,867,200 bytes), above 2^31, without
    // touching its frames.
    std::filesystem::resize_file(large, 2200ull * 1024 * 1024);

    // The plan alone refuses the file by its size.
    const testing::CommandRun plain = runCli("--json " + quote(large), dir);
    EXPECT_EQ(plain.exitCode, 2);
    EXPECT_NE(plain.err.find("AVI file too big"), std::string::npos) << plain.err;

    // Asking for parts takes the libavformat path instead. The frames are the clip's 301, and two
    // parts need one cut.
    const testing::CommandRun parts = runCli("--json --parts 2 " + quote(large), dir);
    ASSERT_EQ(parts.exitCode, 0) << parts.err;
    const auto json = nlohmann::json::parse(parts.out);
    EXPECT_EQ(json["mode"], "avi");
    EXPECT_EQ(json["frame_count"], 301);
    EXPECT_EQ(json["key_frame_cuts"].size(), 1u);
}

// An OpenDML AVI below 2 GB (here a clip the chunk copy rewrote with small RIFF lists): the
// chunk scan reads it and counts the "00dc" in its header as a frame, yet the cuts are planned
// and written on the key frames its own index numbers.
TEST(CliOpenDml, IsCutOnTheKeyFramesOfItsOwnIndex) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const std::string clip = testing::sharedClip(testing::standardClips()[0]);
    ASSERT_FALSE(clip.empty());
    TempDir dir;
    // The rewritten movie is the first entry of the returned list, and an empty result fails the
    // assertion below.
    const auto rewritten =
        media::copyAviParts(clip, {}, dir.path(""), "opendml", false, nullptr, {}, 200 * 1024);
    ASSERT_TRUE(rewritten.has_value());
    const std::string movie = rewritten->front().path;
    const std::string out = dir.path("out");
    std::filesystem::create_directory(out);
    const testing::CommandRun run =
        runCli("--json --parts 3 --write --output-dir " + quote(out) + " " + quote(movie), dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    // Each part must decode, start on a key frame, and together the parts must hold all of the
    // clip's video and audio packets.
    ASSERT_EQ(json["parts"].size(), 3u);
    PacketTotals sum;
    for (const auto& part : json["parts"]) {
        const std::string path = part["file"];
        SCOPED_TRACE(path);
        EXPECT_EQ(testing::decodeErrors(path), "");
        const std::vector<ProbePacket> packets = testing::probePackets(path);
        const auto firstVideo = std::find_if(packets.begin(), packets.end(),
                                             [](const ProbePacket& p) { return p.video; });
        ASSERT_NE(firstVideo, packets.end());
        EXPECT_TRUE(firstVideo->key);
        const PacketTotals t = packetTotals(packets);
        sum.videoPackets += t.videoPackets;
        sum.audioPackets += t.audioPackets;
    }
    const PacketTotals whole = packetTotals(testing::probePackets(clip));
    EXPECT_EQ(sum.videoPackets, whole.videoPackets);
    EXPECT_EQ(sum.audioPackets, whole.audioPackets);
}

// A real OpenDML AVI above 2 GiB: ffmpeg's muxer starts a RIFF "AVIX" list after each GiB and
// indexes every list with OpenDML indexes. A short clip at a high bitrate, repeated by stream
// copy, makes it in seconds; the file and the parts go with the test's folder.
class CliOpenDmlSoak : public ::testing::Test {
protected:
    // Makes a 4-second 720p clip with heavy noise at the best quantizer, for a high bitrate. It
    // has closed GOPs of 25, and the scene-cut threshold is too high to add key frames.
    void SetUp() override {
        if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        const std::string clip = m_dir.path("clip.avi");
        ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -y -f lavfi -i "
                               "'testsrc=size=1280x720:rate=25,noise=alls=40:allf=t' -f lavfi -i "
                               "sine=frequency=440:sample_rate=48000 -t 4 -c:v mpeg4 -vtag XVID "
                               "-g 25 -flags +cgop -sc_threshold 1000000000 -q:v 1 -c:a libmp3lame "
                               "-b:a 128k " +
                               quote(clip))
                                  .c_str()),
                  0);
        // Loops the clip by stream copy. -stream_loop N plays the input N + 1 times, so the movie
        // exceeds 2.3e9 bytes. Example: a 20,000,000-byte clip gives N = 115 and 116 copies, about
        // 2.32 GB.
        const auto loops = 2300000000ull / std::filesystem::file_size(clip);
        m_movie = m_dir.path("movie.avi");
        ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -y -stream_loop " + std::to_string(loops) +
                               " -i " + quote(clip) + " -c copy " + quote(m_movie))
                                  .c_str()),
                  0);
        // Only the long movie is needed; the clip's space is freed.
        std::filesystem::remove(clip);
    }

    TempDir m_dir;
    std::string m_movie;
};

// The RIFF list behind the first one, as the file says: "AVIX" in an OpenDML file.
std::string secondRiffForm(const std::string& path) {
    // Reads the first RIFF header, "RIFF" and a 32-bit little-endian size, and seeks past that
    // list to the next one.
    std::ifstream in(path, std::ios::binary);
    unsigned char header[8] = {};
    in.read(reinterpret_cast<char*>(header), 8);
    // The top byte is widened to 64 bits before its shift, so the size cannot overflow an int.
    const uint64_t size = header[4] | header[5] << 8 | header[6] << 16 | uint64_t(header[7]) << 24;
    // A RIFF list of odd size is followed by one pad byte. Example: a size of 1,073,741,813 puts
    // the next list at 8 + 1,073,741,813 + 1.
    in.seekg(static_cast<std::streamoff>(8 + size + (size & 1)));
    char next[12] = {};
    in.read(next, 12);
    // Returns the next list's id and its form type, skipping the four size bytes between them.
    return std::string(next, 4) + std::string(next + 8, 4);
}

// Renames the movie's idx1 and each stream's OpenDML "indx" to JUNK, in place: what is left
// is read chunk by chunk, and the chunk copy declines it.
void dropIndexes(const std::string& path) {
    // Assumes the headers and the start of the "movi" list lie in the first MiB.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    std::string head(1 << 20, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    // The 32-bit size before "movi" counts from "movi" onward, so movi + moviBytes is the end of
    // that list, where idx1 follows.
    const size_t movi = head.find("movi");
    ASSERT_NE(movi, std::string::npos);
    const auto* size = reinterpret_cast<const unsigned char*>(head.data() + movi - 4);
    const uint64_t moviBytes = size[0] | size[1] << 8 | size[2] << 16 | uint64_t(size[3]) << 24;
    // Every "indx" ahead of the movie data is renamed in place, so its bytes stay and readers skip
    // it as JUNK.
    for (size_t at = head.find("indx"); at < movi; at = head.find("indx", at + 4)) {
        file.seekp(static_cast<std::streamoff>(at));
        file.write("JUNK", 4);
    }
    const auto idx1 = static_cast<std::streamoff>(movi + moviBytes);
    char tag[4] = {};
    file.seekg(idx1);
    file.read(tag, 4);
    // The tag at the list's end must be idx1; otherwise the layout is not the expected one.
    ASSERT_EQ(std::string(tag, 4), "idx1");
    file.seekp(idx1);
    file.write("JUNK", 4);
    // Confirms that the seeks and writes all took effect.
    ASSERT_TRUE(file.good());
}

TEST_F(CliOpenDmlSoak, ReadCutAndWrittenAsFfprobeSeesIt) {
    // The movie must be above 2^31 bytes and hold an AVIX list.
    ASSERT_GT(std::filesystem::file_size(m_movie), 2147483648ull);
    ASSERT_EQ(secondRiffForm(m_movie), "RIFFAVIX");
    const std::vector<ProbePacket> probed = testing::probePackets(m_movie);
    std::vector<int64_t> keyFrames;
    for (const ProbePacket& p : probed)
        if (p.video && p.key) keyFrames.push_back(p.dts);
    std::sort(keyFrames.begin(), keyFrames.end());

    // Every packet from the OpenDML indexes: place, size and key flag as ffprobe reads them.
    const media::MediaIndex index = media::readMediaIndex(m_movie, nullptr, {});
    EXPECT_TRUE(index.fromContainerIndex);
    // Packets are compared as (position, stream, size, key). ffprobe's list is sorted, so ours
    // must already be in file order.
    std::vector<std::tuple<int64_t, int, int64_t, bool>> ours, theirs;
    for (const media::MediaPacket& p : index.packets)
        ours.emplace_back(p.position, p.stream, p.size, p.key);
    for (const ProbePacket& p : probed) theirs.emplace_back(p.position, p.stream, p.size, p.key);
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
    const PacketTotals whole = packetTotals(probed);
    // A video packet's timestamp is its frame number; empty drop chunks count as frames.
    int64_t frameCount = 0;
    // The frame count is the highest video timestamp plus one, so empty drop chunks count too.
    for (const ProbePacket& p : probed)
        if (p.video) frameCount = std::max(frameCount, p.dts + 1);
    EXPECT_EQ(index.videoFrameCount, frameCount);

    // The window's and the default contract's answer stands; the key-frame options read it.
    const testing::CommandRun plain = runCli("--json " + quote(m_movie), m_dir);
    EXPECT_EQ(plain.exitCode, 2);
    EXPECT_NE(plain.err.find("AVI file too big"), std::string::npos) << plain.err;

    // The lavf reader with key frames and positions must read the whole movie.
    const testing::CommandRun keyed =
        runCli("--json --reader lavf --key-frames --positions " + quote(m_movie), m_dir);
    ASSERT_EQ(keyed.exitCode, 0) << keyed.err;
    const auto plan = nlohmann::json::parse(keyed.out);
    EXPECT_EQ(plan["mode"], "avi");
    EXPECT_EQ(plan["frame_count"], frameCount);
    EXPECT_EQ(plan["key_frames_known"], true);
    // binary_search needs keyFrames sorted, which was done above.
    for (const auto& cut : plan["key_frame_cuts"])
        EXPECT_TRUE(std::binary_search(keyFrames.begin(), keyFrames.end(), cut.get<int64_t>()))
            << cut;
    // A frame's position: 8 × the bytes of all packets before its own in the file.
    std::vector<ProbePacket> inFile = probed;
    // Positions are counted in file order, not in ffprobe's output order.
    std::sort(inFile.begin(), inFile.end(),
              [](const ProbePacket& a, const ProbePacket& b) { return a.position < b.position; });
    const auto positions = plan["positions"].get<std::vector<int64_t>>();
    ASSERT_EQ(static_cast<int64_t>(positions.size()), frameCount);
    int64_t bytes = 0, failures = 0;
    // Each video frame's position is 8 times the bytes of all packets before it. Example: packets
    // of 100 and 50 bytes give the next frame 1,200. Only the first ten mismatches are reported.
    for (const ProbePacket& p : inFile) {
        // positions has frameCount entries, checked above, so each frame number indexes it.
        if (p.video && positions[p.dts] != 8 * bytes && ++failures <= 10)
            ADD_FAILURE() << "frame " << p.dts << " at " << positions[p.dts] << ", expected "
                          << 8 * bytes;
        bytes += p.size;
    }

    // Two parts of at most 1300 MiB, each itself above 1 GiB and so OpenDML again; the report.
    const std::string out = m_dir.path("out");
    std::filesystem::create_directory(out);
    // Used again after the indexes are dropped. Parsing with exceptions off makes bad output fail
    // the checks instead of throwing here.
    const auto writeTwoParts = [&]() {
        const testing::CommandRun run = runCli(
            "--json --write --part-size 1300M --output-dir " + quote(out) + " " + quote(m_movie),
            m_dir);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
        // About 2.3 GB at 1300 MiB per part gives two parts.
        EXPECT_EQ(report["parts"].size(), 2u);
        EXPECT_EQ(filesIn(out), (std::vector<std::string>{"movie.part1.avi", "movie.part2.avi"}));
        return report;
    };
    const auto json = writeTwoParts();
    PacketTotals sum;
    for (size_t i = 0; i < json["parts"].size(); ++i) {
        const auto& part = json["parts"][i];
        const std::string path = part["file"];
        SCOPED_TRACE(path);
        const int64_t size = part["bytes"];
        EXPECT_EQ(size, static_cast<int64_t>(std::filesystem::file_size(path)));
        // Each part above 1 GiB must again carry an AVIX list.
        EXPECT_GT(size, 1073741824);
        EXPECT_EQ(secondRiffForm(path), "RIFFAVIX");
        EXPECT_LE(size, json["part_capacity"][i].get<int64_t>());
        // The copy writes it, at the size its layout predicted to the byte.
        EXPECT_EQ(part["writer"], "avi-copy");
        EXPECT_EQ(part["predicted_bytes"].get<int64_t>(), size);
        const std::vector<ProbePacket> packets = testing::probePackets(path);
        const auto firstVideo = std::find_if(packets.begin(), packets.end(),
                                             [](const ProbePacket& p) { return p.video; });
        ASSERT_NE(firstVideo, packets.end());
        EXPECT_TRUE(firstVideo->key);
        // Decoding a whole part takes a minute here: its start and its last seconds (found
        // through its index) decode.
        EXPECT_EQ(testing::commandOutput("ffmpeg -nostdin -v error -i " + quote(path) +
                                         " -frames:v 60 -f null - 2>&1"),
                  "");
        EXPECT_EQ(testing::commandOutput("ffmpeg -nostdin -v error -sseof -3 -i " + quote(path) +
                                         " -f null - 2>&1"),
                  "");
        // Sums the totals with PacketTotals' own `+=`.
        sum += packetTotals(packets);
        // Removing each part frees the disk and leaves out empty for the second write's listing
        // check.
        std::filesystem::remove(path);
    }
    EXPECT_EQ(sum.videoPackets, whole.videoPackets);
    EXPECT_EQ(sum.videoBytes, whole.videoBytes);
    EXPECT_EQ(sum.audioPackets, whole.audioPackets);
    EXPECT_EQ(sum.audioBytes, whole.audioBytes);

    // Without its indexes the copy declines the movie and libavformat's muxer writes the parts,
    // OpenDML again: each at most its capacity and its predicted bound, and at most 0.1 % below.
    dropIndexes(m_movie);
    const auto muxedJson = writeTwoParts();
    PacketTotals muxedSum;
    for (size_t i = 0; i < muxedJson["parts"].size(); ++i) {
        const auto& part = muxedJson["parts"][i];
        const std::string path = part["file"];
        SCOPED_TRACE(path);
        EXPECT_EQ(part["writer"], "libavformat");
        const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
        EXPECT_GT(size, 1073741824);
        EXPECT_EQ(secondRiffForm(path), "RIFFAVIX");
        EXPECT_LE(size, muxedJson["part_capacity"][i].get<int64_t>());
        const int64_t predicted = part["predicted_bytes"];
        // The muxer's part may fall short of its prediction by at most 0.1 %, and never go above
        // it.
        EXPECT_LE(size, predicted);
        EXPECT_LE(predicted - size, size / 1000);
        muxedSum += packetTotals(testing::probePackets(path));
        std::filesystem::remove(path);
    }
    // The muxed parts must together hold every packet and byte of the whole movie.
    EXPECT_EQ(muxedSum.videoPackets, whole.videoPackets);
    EXPECT_EQ(muxedSum.videoBytes, whole.videoBytes);
    EXPECT_EQ(muxedSum.audioPackets, whole.audioPackets);
    EXPECT_EQ(muxedSum.audioBytes, whole.audioBytes);
}

}  // namespace
}  // namespace splicor
