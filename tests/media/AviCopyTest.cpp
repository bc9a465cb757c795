// The AVI chunk copy on files ffmpeg writes: every packet reaches a part byte for byte (ffprobe's
// data hashes), OpenDML parts with several RIFF lists read back and are read as sources, drop
// frames stay frames, and an AVI the copy does not take is left to the muxer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

#include "media/avi/AviCopy.h"
#include "media/ContainerOverheads.h"
#include "media/MediaClips.h"
#include "media/MediaIndex.h"
#include "planning/PartSizeModel.h"
#include "support/AviWriter.h"
#include "support/TempDir.h"

namespace splicor::media {
namespace {

using testing::commandOutput;

// Every packet's stream and CRC in the order ffprobe reads them, per stream.
std::map<int, std::vector<std::string>> packetHashes(const std::string& path) {
    std::istringstream lines(
        commandOutput("ffprobe -v error -show_packets -show_data_hash CRC32 -show_entries "
                      "packet=stream_index,data_hash -of csv=p=0 '" +
                      path + "'"));
    std::map<int, std::vector<std::string>> hashes;
    std::string line;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        hashes[std::stoi(line.substr(0, comma))].push_back(line.substr(comma + 1));
    }
    return hashes;
}

// The video key frames nearest 1/parts, 2/parts, … of the movie.
std::vector<uint32_t> keyCuts(const std::string& path, size_t parts) {
    return testing::keyCuts(readMediaIndex(path, nullptr, {}), parts);
}

// The first fault a strict walk of the file's RIFF lists meets, "" for none: every chunk at an
// even place inside its list with an identifier of letters, digits and spaces, the lists' sizes
// adding up, and the file ending with its last list. Readers that walk the lists rely on it.
std::string riffFault(const std::string& path) {
    const std::string bytes = testing::fileBytes(path);
    const auto le32At = [&](size_t at) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    std::string fault;
    const std::function<void(size_t, size_t)> walk = [&](size_t at, size_t end) {
        while (fault.empty() && at < end) {
            const std::string where = " at byte " + std::to_string(at);
            if (at % 2 != 0) return void(fault = "an odd place" + where);
            if (at + 8 > end) return void(fault = "a header across the list's end" + where);
            const std::string id = bytes.substr(at, 4);
            for (const char c : id)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ')
                    return void(fault = "no identifier" + where);
            const uint32_t size = le32At(at + 4);
            if (size > end - at - 8) return void(fault = id + " beyond its list" + where);
            if (id == "RIFF" || id == "LIST") walk(at + 12, at + 8 + size);
            at += 8 + size + (size & 1);
        }
    };
    walk(0, bytes.size());
    return fault;
}

int64_t headerFrames(const std::string& path) {
    return std::stoll(
        commandOutput("ffprobe -v error -select_streams v:0 -show_entries "
                      "stream=nb_frames -of csv=p=0 '" +
                      path + "'"));
}

class AviCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        m_source = testing::sharedClip(testing::standardClips()[0]);
        ASSERT_FALSE(m_source.empty());
    }

    // The parts' packets, stream by stream one part after the other, are the source's.
    void expectSourcePackets(const std::vector<WrittenPart>& parts) {
        std::map<int, std::vector<std::string>> joined;
        for (const WrittenPart& part : parts) {
            SCOPED_TRACE(part.path);
            EXPECT_EQ(riffFault(part.path), "");
            EXPECT_EQ(testing::decodeErrors(part.path), "");
            EXPECT_EQ(headerFrames(part.path), part.frames);
            for (auto& [stream, hashes] : packetHashes(part.path))
                joined[stream].insert(joined[stream].end(), hashes.begin(), hashes.end());
        }
        EXPECT_EQ(joined, packetHashes(m_source));
    }

    // The source rewritten whole by the copy as OpenDML, in RIFF lists of 100 KiB; "" on failure.
    std::string openDmlCopy() {
        const std::string whole = m_dir.path("whole");
        std::filesystem::create_directory(whole);
        const auto parts =
            copyAviParts(m_source, {}, whole, "movie", false, nullptr, {}, 100 * 1024);
        return parts && parts->size() == 1 ? parts->front().path : std::string();
    }

    std::string m_source;
    testing::TempDir m_dir;
};

TEST_F(AviCopyTest, PartsHoldEveryPacketByteForByte) {
    const auto parts =
        copyAviParts(m_source, keyCuts(m_source, 3), m_dir.path(""), "movie", false, nullptr, {});
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 3u);
    expectSourcePackets(*parts);
}

// The copied chunks lie where they lie in the source's pages (the kernel copies whole pages
// then): ffprobe's positions of a part's video packets and of the same packets in the source
// differ by whole pages for nearly all of the part's bytes.
TEST_F(AviCopyTest, CopiedChunksKeepTheirPlaceInThePage) {
    // Parts of some megabytes: the alignment starts with a megabyte of chunks back to back.
    const testing::ClipSpec large = {
        "xvidq1",
        "avi",
        "25",
        "-c:v mpeg4 -vtag XVID -g 25 -flags +cgop -sc_threshold 1000000000 -q:v 1",
        "-c:a libmp3lame -b:a 128k",
        12};
    m_source = testing::sharedClip(large);
    ASSERT_FALSE(m_source.empty());
    std::vector<testing::ProbePacket> sourceVideo;
    for (const testing::ProbePacket& p : testing::probePackets(m_source))
        if (p.video) sourceVideo.push_back(p);
    const auto parts =
        copyAviParts(m_source, keyCuts(m_source, 2), m_dir.path(""), "movie", false, nullptr, {});
    ASSERT_TRUE(parts.has_value());
    size_t next = 0;  // the source's packet of the part's first
    for (const WrittenPart& part : *parts) {
        int64_t bytes = 0, aligned = 0;
        for (const testing::ProbePacket& p : testing::probePackets(part.path)) {
            if (!p.video) continue;
            ASSERT_LT(next, sourceVideo.size());
            const testing::ProbePacket& original = sourceVideo[next++];
            ASSERT_EQ(p.size, original.size);
            bytes += p.size;
            if ((p.position - original.position) % 4096 == 0) aligned += p.size;
        }
        EXPECT_GT(aligned, bytes * 9 / 10) << part.path;
    }
}

// A source that leaves out the pad byte behind an odd chunk has the chunks behind it at odd
// places: the part still holds them at even ones, and every one of them.
TEST(AviCopyHandMade, ChunksBehindAMissingPadByteComeOutEven) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffprobe is needed";
    testing::TempDir dir;
    const std::string source = dir.path("unpadded.avi");
    {
        testing::AviWriter avi(source, {.frameCount = 7});
        std::vector<testing::IndexRecord> records;
        const auto record = [&](int64_t at, uint32_t size) {
            records.push_back({"00dc", static_cast<uint32_t>(at - avi.moviPosition()), size});
        };
        record(avi.raw("00dc" + testing::le32(3) + "\x81\x82\x83"), 3);
        for (int i = 0; i < 6; ++i) record(avi.video(600 * 1024), 600 * 1024);
        avi.raw(std::string(1, '\0'));  // the "movi" list ends at an even place
        avi.index(records);
        avi.finish();
    }
    const auto parts = copyAviParts(source, {4}, dir.path(""), "movie", false, nullptr, {});
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 2u);
    for (const WrittenPart& part : *parts) {
        SCOPED_TRACE(part.path);
        EXPECT_EQ(riffFault(part.path), "");
        EXPECT_EQ(static_cast<int64_t>(testing::probePackets(part.path).size()), part.frames);
    }
}

// The key-frame plan keeps each part within its capacity by the model's prediction from
// aviChunkSizes: a part never comes out larger, also when thousands of odd chunks each take a
// pad byte.
TEST(AviCopyHandMade, PartsComeOutAtMostAsPredicted) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffprobe is needed";
    testing::TempDir dir;
    const std::string source = dir.path("odd.avi");
    {
        testing::AviWriter avi(source);
        for (int i = 0; i < 12000; ++i) avi.video(101);
        avi.index(testing::AviWriter::IndexBase::Movi);
        avi.finish();
    }
    const std::optional<AviChunkSizes> sizes = aviChunkSizes(source);
    ASSERT_TRUE(sizes.has_value());
    const PartSizeModel model(measureFromPackets(sizes->packets), sizes->keyFrames, 25.0, 0,
                              overheadFor("avi"));
    const auto parts = copyAviParts(source, {6000}, dir.path(""), "movie", false, nullptr, {});
    ASSERT_TRUE(parts.has_value());
    for (const WrittenPart& part : *parts) {
        SCOPED_TRACE(part.path);
        EXPECT_EQ(static_cast<int64_t>(testing::probePackets(part.path).size()), part.frames);
        const int64_t predicted =
            model.predict(static_cast<uint32_t>(part.firstFrame),
                          static_cast<uint32_t>(part.firstFrame + part.frames));
        EXPECT_LE(part.bytes, predicted);
        EXPECT_EQ(part.bytes, sizes->exactBytes(static_cast<uint32_t>(part.firstFrame),
                                                static_cast<uint32_t>(part.firstFrame + part.frames)));
    }
}

// A small RIFF limit makes every part OpenDML with several "AVIX" lists, as a part above 1 GiB.
TEST_F(AviCopyTest, OpenDmlPartsReadBackWhole) {
    const int64_t limit = 100 * 1024;
    const auto parts = copyAviParts(m_source, keyCuts(m_source, 2), m_dir.path(""), "movie", false,
                                    nullptr, {}, limit);
    ASSERT_TRUE(parts.has_value());
    for (const WrittenPart& part : *parts) {
        const std::string bytes = testing::fileBytes(part.path);
        size_t lists = 0;
        for (size_t at = bytes.find("AVIX"); at != std::string::npos;
             at = bytes.find("AVIX", at + 4))
            ++lists;
        EXPECT_GE(lists, 3u) << part.path;
        // Each RIFF list within the limit: the next "RIFF" is never farther than that.
        size_t riff = 0;
        for (size_t next = bytes.find("RIFF", 4); next != std::string::npos;
             riff = next, next = bytes.find("RIFF", next + 4))
            EXPECT_LE(static_cast<int64_t>(next - riff), limit);
        // libavformat reads the OpenDML index (not idx1, which covers the first list only).
        const MediaIndex index = readMediaIndex(part.path, nullptr, {});
        EXPECT_TRUE(index.fromContainerIndex);
        EXPECT_EQ(index.videoFrameCount, part.frames);
    }
    expectSourcePackets(*parts);
}

// An OpenDML source (here one the copy wrote) is read through its indx and ix## indexes.
TEST_F(AviCopyTest, AnOpenDmlSourceIsCopiedToo) {
    const std::string openDml = openDmlCopy();
    ASSERT_FALSE(openDml.empty());
    const auto parts =
        copyAviParts(openDml, keyCuts(m_source, 3), m_dir.path(""), "movie", false, nullptr, {});
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 3u);
    expectSourcePackets(*parts);
}

// An ix## index whose entry count runs far beyond the file is refused before its entries are
// read: the copy declines instead of taking gigabytes of memory (or dying when it cannot).
TEST_F(AviCopyTest, AnIndexLongerThanTheFileIsDeclined) {
    const std::string openDml = openDmlCopy();
    ASSERT_FALSE(openDml.empty());
    std::string bytes = testing::fileBytes(openDml);
    // The first "ix00" with an index of chunks' header: two longs an entry, type 1.
    const std::string kind("\x02\x00\x00\x01", 4);
    size_t ix = bytes.find("ix00", bytes.find("movi"));
    while (ix != std::string::npos && bytes.compare(ix + 8, 4, kind) != 0)
        ix = bytes.find("ix00", ix + 4);
    ASSERT_NE(ix, std::string::npos);
    bytes.replace(ix + 4, 4, testing::le32(0xFFFFFFF8u));   // 24 header bytes and ...
    bytes.replace(ix + 12, 4, testing::le32(0x1FFFFFFCu));  // ... 4 GiB of entries
    const std::string source = m_dir.write("crafted.avi", bytes);
    const std::string out = m_dir.path("out");
    std::filesystem::create_directory(out);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A gigabyte of room beyond what the process has mapped.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t room = static_cast<rlim_t>(pages) * 4096 + (rlim_t{1} << 30);
        const rlimit limit{room, room};
        ::setrlimit(RLIMIT_AS, &limit);
        try {
            const auto parts = copyAviParts(source, {}, out, "movie", false, nullptr, {});
            ::_exit(parts ? 1 : 0);
        } catch (const std::exception& error) {
            std::cerr << "thrown: " << error.what() << "\n";
            ::_exit(2);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: copied, 2: threw";
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

// ffmpeg writes an empty chunk for every frame its timestamps skip: the parts keep them, so each
// part has its frames and the reported counts add up to the source's.
TEST_F(AviCopyTest, DropFramesStayFrames) {
    const testing::ClipSpec gaps = {
        "xvidgaps",
        "avi",
        "25",
        "-vf select='not(eq(mod(n\\,10)\\,4))' -fps_mode passthrough -c:v mpeg4 -vtag XVID -g 25 "
        "-flags +cgop -sc_threshold 1000000000 -q:v 3",
        "-c:a libmp3lame -b:a 128k",
        8};
    m_source = testing::sharedClip(gaps);
    ASSERT_FALSE(m_source.empty());
    const int64_t frames = headerFrames(m_source);
    ASSERT_GT(frames, static_cast<int64_t>(packetHashes(m_source)[0].size()))
        << "the clip has no drop frames";
    const auto parts =
        copyAviParts(m_source, keyCuts(m_source, 2), m_dir.path(""), "movie", false, nullptr, {});
    ASSERT_TRUE(parts.has_value());
    int64_t total = 0;
    for (const WrittenPart& part : *parts) total += part.frames;
    EXPECT_EQ(total, frames);
    expectSourcePackets(*parts);
}

// Without idx1 the copy declines before writing anything, and writeParts muxes instead.
TEST_F(AviCopyTest, AnAviWithoutIndexGoesToTheMuxer) {
    std::string bytes = testing::fileBytes(m_source);
    const size_t index = bytes.rfind("idx1");
    ASSERT_NE(index, std::string::npos);
    bytes.replace(index, 4, "JUNK");
    const std::string source = m_dir.write("noindex.avi", bytes);
    const std::string out = m_dir.path("out");
    std::filesystem::create_directory(out);
    const std::vector<uint32_t> cuts = keyCuts(m_source, 2);
    EXPECT_FALSE(copyAviParts(source, cuts, out, "movie", false, nullptr, {}).has_value());
    EXPECT_TRUE(std::filesystem::is_empty(out));
    const std::vector<WrittenPart> parts =
        writeParts(source, cuts, out, "movie", false, nullptr, {});
    ASSERT_EQ(parts.size(), 2u);
    for (const WrittenPart& part : parts) EXPECT_EQ(testing::decodeErrors(part.path), "");
}

}  // namespace
}  // namespace splicor::media
