// Parts on file systems that share blocks (XFS with reflink, btrfs): made in images on loop
// devices, with the source on them, every copy writer's parts are their predicted size, hold the
// source's packets byte for byte and decode cleanly, and nearly all of their bytes lie in blocks
// shared with the source, as filefrag reads the extent map: the file system's free space hardly
// falls. Label fs; skipped where the machine cannot mount an image.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "media/MediaClips.h"
#include "media/avi/AviCopy.h"
#include "support/Commands.h"
#include "support/LoopImage.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::TempDir;

struct FileSystem {
    const char* type;
    const char* options;  // mkfs's
};

struct Movie {
    const char* name;
    testing::ClipSpec clip;
    // Written by copyAviParts with RIFF lists of at most this, so that parts of ~100 megabytes
    // are OpenDML as those above 1 GiB are; 0: by splicor-cli --parts 3 --write.
    int64_t riffLimit = 0;
};

// Frames of a hundred kilobytes and more, Matroska clusters of megabytes: a cluster's first and
// last block, which lie across the source's block boundaries, are copied through memory.
constexpr const char* kXvid =
    "-vf scale=1280:720,noise=alls=40:allf=t -c:v mpeg4 -vtag XVID -g 25 -q:v 1";
const std::vector<Movie>& movies() {
    static const std::vector<Movie> list = {
        {"avi_idx1", {"sharing720", "avi", "25", kXvid, "-c:a libmp3lame -b:a 128k", 12}},
        {"avi_opendml",
         {"sharing720", "avi", "25", kXvid, "-c:a libmp3lame -b:a 128k", 12},
         int64_t{64} << 20},
        {"matroska",
         {"sharing720", "mkv", "25",
          "-vf scale=1280:720,noise=alls=40:allf=t -c:v mpeg4 -g 25 -q:v 1 "
          "-cluster_size_limit 8000000 -cluster_time_limit 10000",
          "-c:a libmp3lame -b:a 128k", 12}},
        {"mp4",
         {"sharing720", "mp4", "25",
          "-vf scale=1280:720,noise=alls=40:allf=t -c:v mpeg4 -g 25 -q:v 1", "-c:a aac -b:a 128k",
          12}},
    };
    return list;
}

struct PartOut {
    std::string file;
    int64_t bytes = 0, predicted = 0;
    std::optional<int64_t> shared;  // as the writer tells it
};

// The bytes of the file in extents filefrag calls shared.
int64_t sharedByFilefrag(const std::string& path) {
    const std::string text = testing::commandOutput("filefrag -v '" + path + "' 2>/dev/null");
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(R"(blocks of (\d+) bytes)"))) return -1;
    const int64_t block = std::stoll(match[1]);
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(path));
    const std::regex extent(R"(^\s*\d+:\s*(\d+)\.\.\s*\d+:\s*\d+\.\.\s*\d+:\s*(\d+):)");
    int64_t shared = 0;
    for (const std::string& line : testing::linesOf(text)) {
        if (!std::regex_search(line, match, extent) || line.find("shared") == std::string::npos)
            continue;
        const int64_t from = std::stoll(match[1]) * block;
        shared += std::max<int64_t>(
            0, std::min<int64_t>(size, from + std::stoll(match[2]) * block) - from);
    }
    return shared;
}

std::vector<PartOut> writeThroughCli(const std::string& source, const TempDir& dir) {
    const testing::CommandRun run = testing::runCommand(
        std::string(SPLICOR_CLI) + " -q --parts 3 --write --json '" + source + "'",
        dir.path("stderr.txt"));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<PartOut> parts;
    if (run.exitCode != 0) return parts;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    for (const auto& part : report["parts"]) {
        PartOut out{part["file"], part["bytes"], part["predicted_bytes"], std::nullopt};
        if (!part["shared_bytes"].is_null()) out.shared = part["shared_bytes"].get<int64_t>();
        EXPECT_NE(part["writer"], "libavformat") << out.file;
        parts.push_back(out);
    }
    return parts;
}

std::vector<PartOut> writeOpenDml(const std::string& source, const std::string& folder,
                                  int64_t riffLimit) {
    const std::optional<media::AviChunkSizes> sizes = media::aviChunkSizes(source, riffLimit);
    EXPECT_TRUE(sizes);
    if (!sizes) return {};
    std::vector<uint32_t> cuts;
    const auto frames = static_cast<uint32_t>(std::count_if(
        sizes->packets.begin(), sizes->packets.end(), [](const PacketSize& p) { return p.video; }));
    for (const uint32_t key : sizes->keyFrames)
        if (key >= (cuts.size() + 1) * frames / 3 && cuts.size() < 2) cuts.push_back(key);
    const auto written =
        media::copyAviParts(source, cuts, folder, "movie", false, nullptr, {}, riffLimit);
    EXPECT_TRUE(written);
    std::vector<PartOut> parts;
    if (!written) return parts;
    for (const media::WrittenPart& part : *written) {
        const auto first = static_cast<uint32_t>(part.firstFrame);
        parts.push_back({part.path, part.bytes,
                         sizes->exactBytes(first, first + static_cast<uint32_t>(part.frames)),
                         part.sharedBytes});
        EXPECT_NE(testing::fileBytes(part.path).find("AVIX"), std::string::npos)
            << part.path << " is no OpenDML file";
    }
    return parts;
}

class SharedBlocksTest : public ::testing::TestWithParam<std::tuple<FileSystem, Movie>> {};

TEST_P(SharedBlocksTest, PartsShareTheSourcesBlocksAndHoldItsPackets) {
    const auto& [fileSystem, movie] = GetParam();
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    if (std::system("command -v filefrag >/dev/null") != 0) GTEST_SKIP() << "filefrag is needed";
    TempDir dir;
    const testing::LoopImage image(dir.path(""), fileSystem.type, 600, fileSystem.options);
    if (!image.skipReason().empty()) GTEST_SKIP() << image.skipReason();
    const std::string clip = testing::sharedClip(movie.clip);
    ASSERT_FALSE(clip.empty());
    const std::string source =
        image.folder() + "/movie." + std::filesystem::path(clip).extension().string().substr(1);
    std::filesystem::copy_file(clip, source);
    const int64_t freeBefore = image.freeBytes();

    const std::vector<PartOut> parts = movie.riffLimit
                                           ? writeOpenDml(source, image.folder(), movie.riffLimit)
                                           : writeThroughCli(source, dir);
    ASSERT_EQ(parts.size(), 3u);
    const int64_t freeAfter = image.freeBytes();
    // Headers and the blocks across a stretch's ends are the parts' own: far below 1 MiB a part.
    EXPECT_LE(freeBefore - freeAfter, 3 * (int64_t{1} << 20));

    std::map<int, std::vector<std::string>> joined;
    for (const PartOut& part : parts) {
        SCOPED_TRACE(part.file);
        EXPECT_EQ(part.bytes, part.predicted);
        EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(part.file)), part.bytes);
        const int64_t shared = sharedByFilefrag(part.file);
        EXPECT_GE(shared * 100, part.bytes * 99) << shared << " of " << part.bytes << " shared";
        ASSERT_TRUE(part.shared) << "the writer tells no shared bytes";
        EXPECT_EQ(*part.shared, shared);
        EXPECT_EQ(testing::decodeErrors(part.file), "");
        for (const auto& [stream, hashes] : testing::packetHashes(part.file).hashes)
            joined[stream].insert(joined[stream].end(), hashes.begin(), hashes.end());
    }
    EXPECT_EQ(joined, testing::packetHashes(source).hashes);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SharedBlocksTest,
                         ::testing::Combine(::testing::Values(FileSystem{"xfs", "-m reflink=1"},
                                                              FileSystem{"btrfs", ""}),
                                            ::testing::ValuesIn(movies())),
                         [](const ::testing::TestParamInfo<std::tuple<FileSystem, Movie>>& info) {
                             return std::string(std::get<0>(info.param).type) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace splicor
