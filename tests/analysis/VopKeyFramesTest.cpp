// Tests of the key frames the chunk scan reads from MPEG-4 Part 2 video: the codec test, the
// VOP coding types, and chunks that lie across the scan's block border.
#include <gtest/gtest.h>

#include <initializer_list>

#include "analysis/ChunkScan.h"
#include "analysis/VopKeyFrames.h"
#include "support/AviWriter.h"
#include "support/RecordingListener.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::AviHeader;
using testing::AviWriter;
using testing::le32;
using testing::TempDir;

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

const std::string kVopStart = bytes({0, 0, 1, 0xB6});
// What ffmpeg puts in front of an I-VOP: visual object sequence, visual object, video object,
// video object layer, user data, group of VOPs.
const std::string kVolHeaders =
    bytes({0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0, 0, 0, 1, 0x20, 0x08, 0xC8}) +
    bytes({0, 0, 1, 0xB2, 'L', 'a', 'v', 'c', 0, 0, 1, 0xB3, 0, 0x10});

// A video chunk with its payload; an odd payload gets a zero pad byte that is not its own.
std::string chunk(const std::string& payload) {
    std::string bytes = "00dc" + le32(static_cast<uint32_t>(payload.size())) + payload;
    if (payload.size() % 2) bytes += '\0';
    return bytes;
}

std::string filler(size_t n) { return std::string(n, '\xAA'); }

struct VopCase {
    const char* name;
    std::string payload;
    bool key;
};

// The coding type is the top two bits behind the start code: 00 I, 01 P, 10 B, 11 S.
const std::vector<VopCase>& vopCases() {
    static const std::vector<VopCase> cases = {
        {"an I-VOP behind the VOL headers", kVolHeaders + kVopStart + "\x10\x60" + filler(40),
         true},
        {"a bare I-VOP", kVopStart + "\x3F" + filler(9), true},
        {"a P-VOP", kVopStart + "\x50" + filler(30), false},
        {"a B-VOP", kVopStart + "\x90" + filler(30), false},
        {"an S-VOP", kVopStart + "\xD0" + filler(30), false},
        {"packed P then I", kVopStart + "\x51" + filler(8) + kVopStart + "\x10" + filler(8), false},
        {"packed I then B", kVopStart + "\x10" + filler(8) + kVopStart + "\x90" + filler(8), true},
        {"an empty chunk", "", false},
        {"three zeros before 01 B6", bytes({0xAA, 0, 0, 0, 1, 0xB6, 0x20, 0xAA}), true},
        {"00 00 01 00 00 01 B6", bytes({0, 0, 1, 0, 0, 1, 0xB6, 0x00, 0xAA, 0xAA}), true},
        {"the type byte beyond the chunk's size", "\xAA" + kVopStart, false},
        {"the start code beyond the search",
         filler(avi::VopKeyFrames::kSearchBytes) + kVopStart + "\x10" + filler(9), false},
        {"no start code", filler(64), false},
    };
    return cases;
}

// The cases as one stretch of chunks behind a few bytes; the identifiers' positions and which
// of them are key frames.
struct Stretch {
    std::string bytes = "movi";
    std::vector<int64_t> positions;
    std::vector<bool> key;
};

Stretch stretch() {
    Stretch s;
    for (const auto& c : vopCases()) {
        s.positions.push_back(static_cast<int64_t>(s.bytes.size()));
        s.key.push_back(c.key);
        s.bytes += chunk(c.payload);
    }
    return s;
}

// Plays the scan: each view is handed over, then every identifier that now lies whole in it
// and was not announced yet. Returns the key frames and the expected ones.
std::pair<std::optional<std::vector<uint32_t>>, std::vector<uint32_t>> play(
    const std::string& path, const Stretch& s,
    const std::vector<std::pair<size_t, size_t>>& views) {
    InputFile file(path);
    avi::VopKeyFrames vops(file);
    const auto* data = reinterpret_cast<const unsigned char*>(s.bytes.data());
    std::vector<uint32_t> expected;
    uint32_t frame = 0;
    int64_t announced = -1;
    for (const auto& [start, end] : views) {
        vops.bytes(static_cast<int64_t>(start), data + start, end - start);
        for (size_t i = 0; i < s.positions.size(); ++i) {
            const int64_t p = s.positions[i];
            if (p <= announced || p < static_cast<int64_t>(start) ||
                p + 4 > static_cast<int64_t>(end))
                continue;
            if (s.key[i]) expected.push_back(frame);
            vops.chunk(frame++, p);
            announced = p;
        }
    }
    return {vops.finish(), expected};
}

TEST(VopKeyFrames, TheFirstVopOfEachChunkDecides) {
    TempDir dir;
    const Stretch s = stretch();
    const std::string path = dir.write("movi", s.bytes);
    const auto [keys, expected] = play(path, s, {{0, s.bytes.size()}});
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, expected);
    // Each case on its own behind an I-VOP, named.
    for (const auto& c : vopCases()) {
        Stretch two;
        two.bytes += chunk(kVopStart + "\x10" + filler(9));
        two.positions = {4, static_cast<int64_t>(two.bytes.size())};
        two.key = {true, c.key};
        two.bytes += chunk(c.payload);
        const std::string twoPath = dir.write("two", two.bytes);
        const auto [twoKeys, twoExpected] = play(twoPath, two, {{0, two.bytes.size()}});
        EXPECT_EQ(twoKeys.value_or(std::vector<uint32_t>{99}), twoExpected) << c.name;
    }
}

TEST(VopKeyFrames, AChunkAcrossTheBorderGoesOnInTheNextBlock) {
    TempDir dir;
    const Stretch s = stretch();
    const std::string path = dir.write("movi", s.bytes);
    const size_t n = s.bytes.size();
    // The scan's blocks overlap by 3 bytes; wherever the border falls, the result holds.
    for (size_t cut = 4; cut <= n; ++cut) {
        const auto [keys, expected] = play(path, s, {{0, cut}, {cut - 3, n}});
        ASSERT_TRUE(keys) << cut;
        ASSERT_EQ(*keys, expected) << "border at " << cut;
    }
}

TEST(VopKeyFrames, BytesTheScanLeavesOutOrNeverReachesAreReadFromTheFile) {
    TempDir dir;
    const Stretch s = stretch();
    const std::string path = dir.write("movi", s.bytes);
    const size_t n = s.bytes.size();
    for (size_t cut = 8; cut + 40 <= n; ++cut) {
        // A gap, as behind an index the scan read past; and the end of the scan mid-chunk.
        const auto [gapKeys, gapExpected] = play(path, s, {{0, cut}, {cut + 40, n}});
        ASSERT_EQ(gapKeys.value_or(std::vector<uint32_t>{99}), gapExpected) << "gap at " << cut;
        const auto [endKeys, endExpected] = play(path, s, {{0, cut}});
        ASSERT_EQ(endKeys.value_or(std::vector<uint32_t>{99}), endExpected) << "end at " << cut;
    }
}

TEST(VopKeyFrames, NoStartCodeAnywhereLeavesTheKeyFramesUnknown) {
    TempDir dir;
    Stretch s;
    for (int i = 0; i < 3; ++i) {
        s.positions.push_back(static_cast<int64_t>(s.bytes.size()));
        s.key.push_back(false);
        s.bytes += chunk(i == 1 ? std::string() : filler(20));
    }
    EXPECT_FALSE(play(dir.write("movi", s.bytes), s, {{0, s.bytes.size()}}).first);
}

TEST(VopKeyFrames, TheCodecComesFromTheFirstStreamsCompression) {
    TempDir dir;
    struct Case {
        const char* compression;
        bool mpeg4;
    };
    const Case cases[] = {{"XVID", true},  {"xvid", true}, {"DIVX", true},  {"DX50", true},
                          {"FMP4", true},  {"MP4V", true}, {"DIV3", false}, {"MP43", false},
                          {"H264", false}, {"MJPG", false}};
    for (const auto& c : cases) {
        const std::string path = dir.path("codec.avi");
        {
            AviHeader header;
            header.compression = c.compression;
            AviWriter avi(path, header);
            avi.video(100);
        }
        InputFile file(path);
        EXPECT_EQ(avi::isMpeg4Part2Video(file), c.mpeg4) << c.compression;
    }
    // The bare 144 header bytes have no strf; a short file has no header list.
    testing::writeSparseAvi(dir.path("bare.avi"), 4096, 1, {});
    InputFile bare(dir.path("bare.avi"));
    EXPECT_FALSE(avi::isMpeg4Part2Video(bare));
    InputFile tiny(dir.write("tiny.avi", "RIFF\4\0\0\0AVI "));
    EXPECT_FALSE(avi::isMpeg4Part2Video(tiny));
}

constexpr int64_t kBlockEnd = 1'000'003;  // the scan's first block; the next starts 3 before

// Frame 0 an I-VOP at the start of "movi", frame 1 with its identifier at `at`, frame 2 an
// I-VOP right behind it (unless frames is 2).
Analysis scanAcross(const std::string& path, int64_t at, const std::string& payload,
                    uint32_t frames, const std::string& compression = "XVID") {
    {
        AviHeader header;
        header.frameCount = frames;
        header.compression = compression;
        AviWriter avi(path, header);
        avi.raw(chunk(kVolHeaders + kVopStart + "\x10" + filler(99)));
        avi.skipTo(at);
        avi.raw(chunk(payload));
        if (frames > 2) avi.raw(chunk(kVopStart + "\x10" + filler(15)));
    }
    std::vector<int> progress;
    return testing::readFile(ScanMovieChunks, path, progress);
}

TEST(VopKeyFrames, TheScanFindsKeyFramesWhereverTheBlockBorderFalls) {
    TempDir dir;
    const std::string path = dir.path("border.avi");
    struct Payload {
        const char* name;
        std::string bytes;
        bool key;
    };
    const Payload payloads[] = {
        {"I", kVolHeaders + kVopStart + "\x10" + filler(21), true},
        {"P", kVopStart + "\x40" + filler(21), false},
        {"empty", "", false},
    };
    for (const auto& p : payloads) {
        // The identifier, the size field, the start code or the type byte on the border (the
        // I-VOP's type byte is 48 bytes behind the identifier, the P-VOP's 12).
        std::vector<int64_t> ats;
        for (int64_t d = -2; d <= 16; ++d) ats.push_back(kBlockEnd - d);
        for (int64_t d = 44; d <= 52; ++d) ats.push_back(kBlockEnd - d);
        for (const int64_t at : ats) {
            for (uint32_t frames : {3u, 2u}) {  // with 2 the scan stops after the first block
                const Analysis a = scanAcross(path, at, p.bytes, frames);
                ASSERT_EQ(a.FramePositions.size(), frames);
                ASSERT_EQ(a.FramePositions[1], at * 8) << p.name << " at " << at;
                std::vector<uint32_t> expected{0};
                if (p.key) expected.push_back(1);
                if (frames == 3) expected.push_back(2);
                ASSERT_TRUE(a.keyFrames) << p.name << " at " << at;
                ASSERT_EQ(*a.keyFrames, expected) << p.name << " at " << at << ", " << frames;
            }
        }
    }
}

TEST(VopKeyFrames, OtherCodecsLeaveTheScansKeyFramesUnknown) {
    TempDir dir;
    const Analysis a =
        scanAcross(dir.path("div3.avi"), 5000, kVopStart + "\x10" + filler(9), 3, "DIV3");
    EXPECT_EQ(a.FrameCount, 3u);
    EXPECT_FALSE(a.keyFrames);
}

}  // namespace
}  // namespace splicor
