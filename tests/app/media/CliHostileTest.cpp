// splicor-cli on crafted files whose sizes, times or places go beyond what any movie has: each is
// refused with exit 2 and its reason and writes nothing, or is read with sane values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>

#include "media/MediaIndex.h"
#include "media/PartWriter.h"
#include "media/matroska/Ebml.h"
#include "media/matroska/MatroskaReader.h"
#include "media/mp4/Mp4Boxes.h"
#include "media/mp4/Mp4Sources.h"
#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

namespace mkv = media::matroska;
using mkv::Bytes;

Bytes element(uint32_t id, const Bytes& body, uint64_t hole = 0) {
    Bytes out;
    mkv::putId(out, id);
    mkv::putSize(out, body.size() + hole);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes text(uint32_t id, const std::string& value) {
    return element(id, Bytes(value.begin(), value.end()));
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A Matroska movie laid by hand: VP8 video of 12 frames at 25 a second (every third a key
// frame) and MP3 audio in one block of four laced frames, in one cluster. Each field changes
// one thing a crafted file changes.
struct HandLaidMatroska {
    uint64_t clusterTimestamp = 0;
    std::optional<uint64_t> blockDuration;  // of the laced audio block
    uint64_t audioDefaultDuration = 0;      // nanoseconds; 0 leaves it out
    uint64_t codecDelay = 0;                // nanoseconds; 0 leaves it out
    double duration = 480;                  // Info's, in milliseconds
    Bytes lacing = {0x06, 3, 0xB2, 0xBF, 0xBF};  // flags (EBML lacing), 4 frames of 50 bytes
    uint64_t lastFrameBytes = 100;  // beyond 1 MiB, the file's last bytes are a hole

    // The file's bytes, and its size (larger where its end is a hole).
    std::pair<Bytes, uint64_t> bytes() const {
        const Bytes ebml =
            element(mkv::kEbml, text(0x4282, "matroska") + element(0x4287, {4}) +
                                    element(0x4285, {2}));
        Bytes info;
        mkv::putUint(info, mkv::kTimestampScale, 1000000);
        mkv::putFloat(info, mkv::kDuration, duration);
        Bytes video, audio;
        mkv::putUint(video, 0xD7, 1);
        mkv::putUint(video, 0x83, 1);
        mkv::putUint(video, 0x23E383, 40000000);
        video = video + text(0x86, "V_VP8");
        mkv::putUint(audio, 0xD7, 2);
        mkv::putUint(audio, 0x83, 2);
        if (audioDefaultDuration) mkv::putUint(audio, 0x23E383, audioDefaultDuration);
        if (codecDelay) mkv::putUint(audio, 0x56AA, codecDelay);
        audio = audio + text(0x86, "A_MPEG/L3");
        const Bytes tracks = element(mkv::kTracks, element(0xAE, video) + element(0xAE, audio));

        Bytes cluster;
        mkv::putUint(cluster, mkv::kTimestamp, clusterTimestamp);
        Bytes block = {0x82, 0, 0};
        block = block + lacing + Bytes(200, 0xAA);
        Bytes group = element(mkv::kBlock, block);
        if (blockDuration) mkv::putUint(group, 0x9B, *blockDuration);
        cluster = cluster + element(mkv::kBlockGroup, group);
        const bool hole = lastFrameBytes > (uint64_t{1} << 20);
        for (int frame = 0; frame < 12; ++frame) {
            const auto tc = static_cast<unsigned char>(frame * 40 >> 8);
            const auto tcLow = static_cast<unsigned char>(frame * 40 & 0xFF);
            const unsigned char flags = frame % 3 == 0 ? 0x80 : 0;
            Bytes frameBytes = {0x81, tc, tcLow, flags};
            if (frame < 11)
                cluster = cluster + element(mkv::kSimpleBlock, frameBytes + Bytes(100, 0x55));
            else if (!hole)
                cluster = cluster + element(mkv::kSimpleBlock,
                                            frameBytes + Bytes(lastFrameBytes, 0x55));
            else
                cluster = cluster + element(mkv::kSimpleBlock, frameBytes, lastFrameBytes);
        }
        const uint64_t holeBytes = hole ? lastFrameBytes : 0;
        const Bytes segment =
            element(mkv::kSegment,
                    element(mkv::kInfo, info) + tracks + element(mkv::kCluster, cluster, holeBytes),
                    holeBytes);
        const Bytes file = ebml + segment;
        return {file, file.size() + holeBytes};
    }

    std::string writeTo(const std::string& path) const {
        const auto [head, size] = bytes();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(head.data()),
                   static_cast<std::streamsize>(head.size()));
        std::filesystem::resize_file(path, size);
        return path;
    }
};

// The EBML lacing header of 256 frames whose sizes rise by 2^55 - 1 each: their sum passes 2^63.
Bytes lacingPastInt64() {
    Bytes lacing = {0x06, 255, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    for (int i = 1; i < 255; ++i) lacing = lacing + Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    return lacing;
}

struct CliResult {
    testing::CommandRun run;
    std::vector<std::string> files;  // what the folder holds after it
};

// splicor-cli --json --parts 3 --write on the file alone in its folder.
CliResult planAndWrite(const testing::TempDir& dir, const std::string& name) {
    CliResult result;
    result.run = testing::runCommand(
        "cd '" + dir.path("") + "' && " + std::string(SPLICOR_CLI) +
            " --json --positions --parts 3 --write '" + name + "'",
        dir.path("stderr.txt"));
    result.files = testing::filesIn(dir.path(""));
    return result;
}

struct MatroskaCase {
    const char* name;
    std::function<void(HandLaidMatroska&)> change;
    const char* reason;  // in the error; nullptr: read, with sane values
};

class CliHostileMatroska : public ::testing::TestWithParam<MatroskaCase> {};

TEST_P(CliHostileMatroska, IsRefusedWithItsReasonOrReadSanely) {
    const MatroskaCase& item = GetParam();
    testing::TempDir dir;
    HandLaidMatroska movie;
    item.change(movie);
    movie.writeTo(dir.path("crafted.mkv"));
    const CliResult run = planAndWrite(dir, "crafted.mkv");
    if (item.reason) {
        EXPECT_EQ(run.run.exitCode, 2) << run.run.err;
        EXPECT_NE(run.run.err.find(item.reason), std::string::npos) << run.run.err;
        EXPECT_EQ(run.files, std::vector<std::string>{"crafted.mkv"});
        return;
    }
    ASSERT_EQ(run.run.exitCode, 0) << run.run.err;
    const nlohmann::json report = nlohmann::json::parse(run.run.out);
    EXPECT_EQ(report["frame_count"], 12);
    EXPECT_GT(report["movie_bytes"].get<int64_t>(), 0);
    for (const auto& part : report["parts"]) EXPECT_GT(part["bytes"].get<int64_t>(), 0);
    // Every packet of every part within the movie's half second.
    for (const auto& part : report["parts"]) {
        const std::string times = testing::commandOutput(
            "ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 '" +
            dir.path(part["file"].get<std::string>()) + "'");
        ASSERT_FALSE(times.empty()) << part["file"];
        for (const std::string& line : testing::linesOf(times)) {
            for (size_t at = 0, next; at <= line.size(); at = next + 1) {
                next = std::min(line.find(',', at), line.size());
                const std::string field = line.substr(at, next - at);
                if (field.empty() || field == "N/A") continue;
                const double value = std::stod(field);
                EXPECT_GE(value, 0) << line;
                EXPECT_LE(value, 1) << line;
            }
        }
    }
}

const MatroskaCase kMatroskaCases[] = {
    {"AsLaid", [](HandLaidMatroska&) {}, nullptr},
    // A cluster Timestamp near 2^63, to which the blocks' timecodes were added.
    {"ClusterTimestampNearInt64Max",
     [](HandLaidMatroska& m) { m.clusterTimestamp = INT64_MAX - 100; }, "the Timestamp of the cluster"},
    // One above 2^63, which the reading took for a negative time.
    {"ClusterTimestampAbove2To63",
     [](HandLaidMatroska& m) { m.clusterTimestamp = UINT64_MAX - 5; },
     "the Timestamp of the cluster"},
    // A BlockDuration of 2^62: times by lace of 2^59, 2^60, … in the parts.
    {"BlockDuration2To62", [](HandLaidMatroska& m) { m.blockDuration = uint64_t{1} << 62; },
     "a block's end"},
    // One above 2^63, which the reading took for no duration.
    {"BlockDurationAbove2To63",
     [](HandLaidMatroska& m) { m.blockDuration = UINT64_MAX; }, "a block's end"},
    // A DefaultDuration that four laces multiply beyond 2^64.
    {"DefaultDurationTimesLaces",
     [](HandLaidMatroska& m) { m.audioDefaultDuration = UINT64_MAX / 2; }, "DefaultDuration"},
    {"CodecDelayNear2To64", [](HandLaidMatroska& m) { m.codecDelay = UINT64_MAX - 1; },
     "CodecDelay"},
    {"DurationOf1e300", [](HandLaidMatroska& m) { m.duration = 1e300; }, "the Info's Duration"},
    // A 3 GiB frame, which became −1024 MB of movie data.
    {"FrameOf3GiB", [](HandLaidMatroska& m) { m.lastFrameBytes = uint64_t{3} << 30; },
     "2 GiB or more"},
};

INSTANTIATE_TEST_SUITE_P(Crafted, CliHostileMatroska, ::testing::ValuesIn(kMatroskaCases),
                         [](const ::testing::TestParamInfo<MatroskaCase>& info) {
                             return std::string(info.param.name);
                         });

// EBML lace sizes that add up beyond 2^63: our reader declines the block, and what libavformat
// reads of the file has no negative size.
TEST(CliHostileMatroskaLacing, LaceSizesPastInt64AreDeclined) {
    testing::TempDir dir;
    HandLaidMatroska movie;
    movie.lacing = lacingPastInt64();
    const std::string path = movie.writeTo(dir.path("crafted.mkv"));
    {
        const media::SourceFile file(path);
        std::string declined;
        EXPECT_FALSE(mkv::readSource(file, declined));
        EXPECT_EQ(declined, "a damaged lacing header");
    }
    const CliResult run = planAndWrite(dir, "crafted.mkv");
    if (run.run.exitCode == 2) {
        EXPECT_FALSE(run.run.err.empty());
        EXPECT_EQ(run.files, std::vector<std::string>{"crafted.mkv"});
        return;
    }
    ASSERT_EQ(run.run.exitCode, 0) << run.run.err;
    const nlohmann::json report = nlohmann::json::parse(run.run.out);
    EXPECT_GE(report["movie_bytes"].get<int64_t>(), 0);
    for (const auto& part : report["parts"]) EXPECT_GT(part["bytes"].get<int64_t>(), 0);
}

// A stop met while reading is a type of its own, not a text to compare.
TEST(CliHostileMatroskaLacing, AStopIsStoppedNotAFailure) {
    testing::TempDir dir;
    const std::string path = HandLaidMatroska().writeTo(dir.path("movie.mkv"));
    const media::SourceFile file(path);
    std::stop_source stop;
    stop.request_stop();
    std::string declined;
    EXPECT_THROW(mkv::readSource(file, declined, stop.get_token()), media::Stopped);
}

// The boxes on the way to the first box of type `type`, outermost first: (start, header size).
std::vector<std::pair<size_t, size_t>> pathTo(const std::string& bytes, uint32_t type) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::vector<std::pair<size_t, size_t>> path;
    size_t at = 0, end = bytes.size();
    while (at + 8 <= end) {
        const uint32_t size = media::mp4::be32(data + at);
        const uint32_t tag = media::mp4::be32(data + at + 4);
        if (size < 8 || at + size > end) return {};
        if (tag == type) {
            path.emplace_back(at, 8);
            return path;
        }
        const bool container = tag == media::mp4::tagOf("moov") ||
                               tag == media::mp4::tagOf("trak") ||
                               tag == media::mp4::tagOf("mdia") ||
                               tag == media::mp4::tagOf("minf") || tag == media::mp4::tagOf("stbl");
        if (container) {
            path.emplace_back(at, 8);
            end = at + size;
            at += 8;
        } else {
            at += size;
        }
    }
    return {};
}

// The first track's stco made a co64 box with its first chunk at `offset`; the boxes around it
// grow by its size (ffmpeg writes moov behind mdat, so no chunk moves).
std::string withCo64(std::string bytes, uint64_t offset) {
    const std::vector<std::pair<size_t, size_t>> path = pathTo(bytes, media::mp4::tagOf("stco"));
    if (path.empty()) return {};
    const size_t at = path.back().first;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const uint32_t count = media::mp4::be32(data + at + 12);
    std::vector<unsigned char> box;
    media::mp4::put32(box, 16 + 8 * count);
    media::mp4::put32(box, media::mp4::tagOf("co64"));
    media::mp4::put32(box, 0);
    media::mp4::put32(box, count);
    for (uint32_t i = 0; i < count; ++i)
        media::mp4::put64(box, i == 0 ? offset : media::mp4::be32(data + at + 16 + 4 * i));
    const uint32_t oldSize = media::mp4::be32(data + at);
    const uint32_t grown = static_cast<uint32_t>(box.size()) - oldSize;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        auto* p = reinterpret_cast<unsigned char*>(bytes.data()) + path[i].first;
        media::mp4::setBe32(p, media::mp4::be32(p) + grown);
    }
    bytes.replace(at, oldSize, std::string(box.begin(), box.end()));
    return bytes;
}

// A co64 chunk offset near 2^63, which added to the samples before it passed the check against
// the file's size: refused as a chunk at 4 GiB is.
TEST(CliHostileMp4, ChunkOffsetsBeyondTheFileAreRefused) {
    std::string skip;
    const std::string source = testing::mp4Source(testing::mp4Sources()[0], skip);
    if (source.empty()) GTEST_SKIP() << skip;
    const std::string bytes = testing::fileBytes(source);
    for (const uint64_t offset : {uint64_t{1} << 32, uint64_t{INT64_MAX}, uint64_t{INT64_MAX} - 4096,
                                  uint64_t{1} << 62, UINT64_MAX}) {
        SCOPED_TRACE(offset);
        testing::TempDir dir;
        const std::string crafted = withCo64(bytes, offset);
        ASSERT_FALSE(crafted.empty());
        dir.write("crafted.mp4", crafted);
        const CliResult run = planAndWrite(dir, "crafted.mp4");
        EXPECT_EQ(run.run.exitCode, 2) << run.run.out;
        EXPECT_NE(run.run.err.find("beyond the end of the file"), std::string::npos) << run.run.err;
        EXPECT_EQ(run.files, std::vector<std::string>{"crafted.mp4"});
    }
}

}  // namespace
}  // namespace splicor
