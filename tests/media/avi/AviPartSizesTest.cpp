// The AVI copy's part sizes come from the layout it writes: every part written is exactly its
// predicted size, the plan's search bound never shrinks as a part grows and is never below the
// exact size, a planned part never exceeds its capacity, and each part's audio keeps the
// source's distance from the video. On AVIs from ffmpeg, mencoder, GStreamer and hand-laid
// layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "media/MediaClips.h"
#include "media/PartsPlan.h"
#include "media/avi/AviCopy.h"
#include "media/avi/AviLayout.h"
#include "support/AviWriter.h"
#include "support/TempDir.h"

namespace splicor::media {
namespace {

using testing::AviHeader;
using testing::AviWriter;

// Layouts no writer makes: 5 frames a second of 40–70 KB (so that 1 MiB stretches exist and
// parts carry their page-aligning JUNK), key frames every 10, audio at 16,000 bytes a second.
// SmallApart: 25 frames a second of about 1 KB, then 100,000 bytes of audio a second, so that
// a part's video stretch crosses 1 MiB a frame at a time: the JUNK chunk then aligns another
// stretch, and a part one frame longer can be smaller.
enum class Audio { Interleaved, Apart, Late, Ahead, LargeInfo, SmallApart };

void writeSmallApart(const std::string& path) {
    AviHeader header;
    header.audioStream = true;
    header.audioSampleSize = 1;
    header.audioRate = 100000;
    AviWriter avi(path, header);
    std::vector<testing::IndexRecord> records;
    const auto add = [&](const char* id, uint32_t size, bool key) {
        records.push_back({id, static_cast<uint32_t>(avi.chunk(id, size) - avi.moviPosition()),
                           size, key ? 0x10u : 0u});
    };
    constexpr int kFrames = 1500;
    for (int f = 0; f < kFrames; ++f)
        add("00dc", static_cast<uint32_t>(900 + (f * 37) % 250), f % 25 == 0);
    for (int s = 0; s < kFrames / 25; ++s) add("01wb", 100000, true);
    avi.index(records);
    avi.finish();
}

void writeHandLaid(const std::string& path, Audio audio) {
    if (audio == Audio::SmallApart) return writeSmallApart(path);
    AviHeader header;
    header.microsPerFrame = 200000;
    header.audioStream = true;
    header.audioSampleSize = 1;
    if (audio == Audio::Late) header.audioStart = 8000;  // 0.5 s
    if (audio == Audio::LargeInfo) {
        std::string info = "ICMT";
        info += testing::le32(20000);
        info += std::string(20000, 'c');
        header.info = info;
    }
    AviWriter avi(path, header);
    constexpr int kFrames = 150;
    const auto frameBytes = [](int frame) {
        return static_cast<uint32_t>(40000 + (frame * 7919) % 30000 + (frame % 3 == 0));
    };
    std::vector<testing::IndexRecord> records;
    const auto video = [&](int frame) {
        const uint32_t size = frameBytes(frame);
        records.push_back({"00dc", static_cast<uint32_t>(avi.video(size) - avi.moviPosition()),
                           size, frame % 10 == 0 ? 0x10u : 0u});
    };
    const auto second = [&]() {
        records.push_back(
            {"01wb", static_cast<uint32_t>(avi.audio(16000) - avi.moviPosition()), 16000, 0x10});
    };
    const int seconds = kFrames / 5;
    if (audio == Audio::Apart) {
        for (int f = 0; f < kFrames; ++f) video(f);
        for (int s = 0; s < seconds; ++s) second();
    } else if (audio == Audio::Ahead) {
        // Each second's audio stored half a second before its time.
        int stored = 0;
        for (int f = 0; f < kFrames; ++f) {
            while (stored < seconds && stored * 10 <= 2 * f + 5) {
                second();
                ++stored;
            }
            video(f);
        }
    } else {
        for (int f = 0; f < kFrames; ++f) {
            if (f % 5 == 0) second();
            video(f);
        }
    }
    avi.index(records);
    avi.finish();
}

struct Source {
    std::string name;
    std::string path;
    int64_t riffLimit = kAviRiffLimit;
};

class AviPartSizes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new testing::TempDir;
        for (const auto& [name, audio] :
             std::vector<std::pair<std::string, Audio>>{{"interleaved", Audio::Interleaved},
                                                        {"apart", Audio::Apart},
                                                        {"late", Audio::Late},
                                                        {"ahead", Audio::Ahead},
                                                        {"info", Audio::LargeInfo},
                                                        {"small-apart", Audio::SmallApart}}) {
            const std::string path = s_dir->path(name + ".avi");
            writeHandLaid(path, audio);
            s_sources.push_back({name, path});
        }
        // OpenDML parts: RIFF lists of 1 MiB instead of 1 GiB.
        s_sources.push_back({"opendml", s_dir->path("interleaved.avi"), 1 << 20});
        s_sources.push_back({"opendml-ahead", s_dir->path("ahead.avi"), 1 << 20});
        if (testing::haveFfmpeg()) {
            const std::string ffmpeg = testing::sharedClip(testing::standardClips()[0]);
            if (!ffmpeg.empty()) {
                s_sources.push_back({"ffmpeg", ffmpeg});
                // mencoder from a clip it decodes whole (MPEG-4 with PCM): its own lavc MPEG-4
                // and, where built in, XviD with B-frames.
                const std::string raw = s_dir->path("raw.avi");
                const bool haveRaw = testing::runCommand(
                                         "ffmpeg -v error -nostdin -y -f lavfi -i "
                                         "testsrc=size=320x240:rate=25,noise=alls=20:allf=t -f "
                                         "lavfi -i sine=sample_rate=44100 -t 12 -c:v mpeg4 -q:v 4 "
                                         "-c:a pcm_s16le '" +
                                             raw + "'",
                                         "/dev/null")
                                         .exitCode == 0;
                for (const auto& [name, video] : std::vector<std::pair<std::string, std::string>>{
                         {"mencoder", "-ovc lavc -lavcopts vcodec=mpeg4:keyint=25"},
                         {"mencoder-xvid-bframes",
                          "-ovc xvid -xvidencopts "
                          "bitrate=800:max_key_interval=25:max_bframes=2"}}) {
                    const std::string out = s_dir->path(name + ".avi");
                    if (haveRaw &&
                        testing::runCommand("mencoder -really-quiet '" + raw + "' " + video +
                                                " -oac mp3lame -of avi -o '" + out + "'",
                                            "/dev/null")
                                .exitCode == 0)
                        s_sources.push_back({name, out});
                }
                // GStreamer's avimux: video chunks "00db", audio announced a few bytes long.
                const std::string avimux = s_dir->path("avimux.avi");
                if (haveRaw &&
                    testing::runCommand(
                        "gst-launch-1.0 -q filesrc location='" + raw +
                            "' ! decodebin name=d d. ! queue ! videoconvert ! avenc_mpeg4 "
                            "pass=quant quantizer=4 gop-size=25 ! queue ! avimux name=m ! filesink "
                            "location='" +
                            avimux + "' d. ! queue ! audioconvert ! lamemp3enc ! queue ! m.",
                        "/dev/null")
                            .exitCode == 0)
                    s_sources.push_back({"avimux", avimux});
            }
        }
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_sources.clear();
    }

    static testing::TempDir* s_dir;
    static std::vector<Source> s_sources;
};
testing::TempDir* AviPartSizes::s_dir = nullptr;
std::vector<Source> AviPartSizes::s_sources;

// The key frames nearest 1/parts, 2/parts, … of the frames.
std::vector<uint32_t> cutsOf(const AviChunkSizes& sizes, uint32_t frames, size_t parts) {
    std::vector<uint32_t> cuts;
    for (size_t p = 1; p < parts; ++p) {
        const auto target = static_cast<uint32_t>(frames * p / parts);
        const auto key = std::lower_bound(sizes.keyFrames.begin(), sizes.keyFrames.end(), target);
        if (key != sizes.keyFrames.end() && *key > 0 && (cuts.empty() || *key > cuts.back()))
            cuts.push_back(*key);
    }
    return cuts;
}

uint32_t frameCount(const AviChunkSizes& sizes) {
    return static_cast<uint32_t>(std::count_if(sizes.packets.begin(), sizes.packets.end(),
                                               [](const PacketSize& p) { return p.video; }));
}

TEST_F(AviPartSizes, EveryPartIsWrittenAtExactlyItsPredictedSize) {
    for (const Source& source : s_sources) {
        SCOPED_TRACE(source.name);
        const std::optional<AviChunkSizes> sizes = aviChunkSizes(source.path, source.riffLimit);
        ASSERT_TRUE(sizes);
        const uint32_t frames = frameCount(*sizes);
        for (const size_t count : {1, 2, 3, 5}) {
            const std::vector<uint32_t> cuts = cutsOf(*sizes, frames, count);
            const std::string out = s_dir->path(source.name + "-" + std::to_string(count));
            std::filesystem::create_directory(out);
            const auto parts =
                copyAviParts(source.path, cuts, out, "movie", false, nullptr, {}, source.riffLimit);
            ASSERT_TRUE(parts);
            ASSERT_EQ(parts->size(), cuts.size() + 1);
            for (size_t i = 0; i < parts->size(); ++i) {
                const uint32_t first = i == 0 ? 0 : cuts[i - 1];
                const uint32_t end = i < cuts.size() ? cuts[i] : frames;
                const int64_t exact = sizes->exactBytes(first, end);
                EXPECT_EQ(exact, (*parts)[i].bytes) << "part " << i + 1;
                const int64_t bound = sizes->boundBytes(first, end);
                EXPECT_GE(bound, exact) << "part " << i + 1;
                // Below the RIFF limit the bound counts only the JUNK chunk at its most.
                if (exact < source.riffLimit) {
                    EXPECT_LE(bound - exact, kAviPadMost) << "part " << i + 1;
                }
            }
            std::filesystem::remove_all(out);
        }
    }
}

// The plan searches with the bound: it must never shrink as a part grows, at either end, while
// the exact sizes do shrink (a JUNK chunk that aligns another stretch) on these files.
TEST_F(AviPartSizes, TheBoundNeverShrinksWhereExactSizesDo) {
    int64_t exactShrinks = 0;
    for (const Source& source : s_sources) {
        SCOPED_TRACE(source.name);
        const std::optional<AviChunkSizes> sizes = aviChunkSizes(source.path, source.riffLimit);
        ASSERT_TRUE(sizes);
        const uint32_t frames = frameCount(*sizes);
        // The first frames on the first dozen key frames, every end.
        for (size_t k = 0; k < std::min<size_t>(12, sizes->keyFrames.size()); ++k) {
            const uint32_t first = sizes->keyFrames[k];
            int64_t lastBound = 0, lastExact = 0;
            for (uint32_t end = first + 1; end <= frames; ++end) {
                const int64_t bound = sizes->boundBytes(first, end);
                const int64_t exact = sizes->exactBytes(first, end);
                ASSERT_GE(bound, lastBound) << "frames " << first << " to " << end;
                ASSERT_GE(bound, exact) << "frames " << first << " to " << end;
                if (exact < lastExact) ++exactShrinks;
                lastBound = bound;
                lastExact = exact;
                if (first > 0) {
                    ASSERT_GE(sizes->boundBytes(first - 1, end), bound)
                        << "frames " << first << " to " << end;
                }
            }
        }
    }
    EXPECT_GT(exactShrinks, 0);
}

// With --part-size, every part planned (and written) is at most the size asked, with its exact
// size, over capacities from a third of the movie down to where nothing fits; when nothing
// fits, the smallest part size that would is named, and it fits.
TEST_F(AviPartSizes, NoPartIsPlannedAboveTheSizeAsked) {
    for (const Source& source : s_sources) {
        if (source.riffLimit != kAviRiffLimit) continue;  // the plan writes 1 GiB RIFF lists
        SCOPED_TRACE(source.name);
        std::optional<AviChunkSizes> chunks = aviChunkSizes(source.path);
        ASSERT_TRUE(chunks);
        const uint32_t frames = frameCount(*chunks);
        const int64_t whole = chunks->exactBytes(0, frames);
        PartSizeInputs inputs;
        inputs.measured = measureFromPackets(chunks->packets);
        inputs.keyFrames = chunks->keyFrames;
        inputs.exactBytes = chunks->exactBytes;
        inputs.exactBound = chunks->boundBytes;
        PlanParameters parameters;
        parameters.FrameRate = 25;
        int planned = 0;
        for (int64_t capacity = whole / 3; capacity > whole / 40; capacity = capacity * 9 / 10) {
            SCOPED_TRACE(capacity);
            const KeyFrameReport report =
                planKeyFrames(Analysis{}, inputs, parameters, std::nullopt, {capacity, {}, {}, {}});
            ASSERT_TRUE(report.plan);
            if (!report.plan->fits) {
                const KeyFrameStretch stretch =
                    media::largestKeyFrameStretch(Analysis{}, inputs, parameters);
                EXPECT_GT(stretch.bytes, capacity);
                const KeyFrameReport smallest = planKeyFrames(Analysis{}, inputs, parameters,
                                                              std::nullopt, {stretch.bytes, {}, {}, {}});
                ASSERT_TRUE(smallest.plan);
                EXPECT_TRUE(smallest.plan->fits) << smallest.plan->reason;
                break;
            }
            ++planned;
            const std::vector<uint32_t>& cuts = report.plan->cuts;
            ASSERT_EQ(report.plan->partBytes.size(), cuts.size() + 1);
            for (size_t i = 0; i <= cuts.size(); ++i) {
                EXPECT_LE(report.plan->partBytes[i], capacity) << "part " << i + 1;
                EXPECT_EQ(report.plan->partBytes[i],
                          chunks->exactBytes(i == 0 ? 0 : cuts[i - 1],
                                             i < cuts.size() ? cuts[i] : frames));
            }
        }
        EXPECT_GT(planned, 3);
    }
}

// Each stream's first presentation time in seconds per packet, as ffprobe reads the file.
std::map<int, std::vector<double>> packetTimes(const std::string& path) {
    std::istringstream lines(testing::commandOutput(
        "ffprobe -v error -show_entries packet=stream_index,pts_time,dts_time -of csv=p=0 '" +
        path + "'"));
    std::map<int, std::vector<double>> times;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string stream, pts, dts;
        std::getline(fields, stream, ',');
        std::getline(fields, pts, ',');
        std::getline(fields, dts, ',');
        const std::string& time = pts.empty() || pts == "N/A" ? dts : pts;
        if (time.empty() || time == "N/A") continue;
        times[std::stoi(stream)].push_back(std::stod(time));
    }
    return times;
}

// In every part the first audio packet plays as far from the first video frame as it does in
// the source at the cut, within one audio packet.
TEST_F(AviPartSizes, EachPartKeepsTheSourcesAudioOffset) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffprobe is needed";
    for (const Source& source : s_sources) {
        if (source.riffLimit != kAviRiffLimit) continue;
        SCOPED_TRACE(source.name);
        const std::optional<AviChunkSizes> sizes = aviChunkSizes(source.path);
        ASSERT_TRUE(sizes);
        const uint32_t frames = frameCount(*sizes);
        const std::vector<uint32_t> cuts = cutsOf(*sizes, frames, 3);
        const std::string out = s_dir->path(source.name + "-sync");
        std::filesystem::create_directory(out);
        const auto parts = copyAviParts(source.path, cuts, out, "movie", false, nullptr, {});
        ASSERT_TRUE(parts);
        const std::map<int, std::vector<double>> whole = packetTimes(source.path);
        ASSERT_EQ(whole.size(), 2u);
        const std::vector<double>& audio = whole.at(1);
        // An AVI's frame n lies at n × the video's time base (ffprobe leaves out empty frames).
        const std::string base = testing::commandOutput(
            "ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 '" +
            source.path + "'");
        const double frameTime =
            std::stod(base.substr(0, base.find('/'))) / std::stod(base.substr(base.find('/') + 1));
        ASSERT_GT(audio.size(), 2u);
        const double packet =
            (audio.back() - audio.front()) / static_cast<double>(audio.size() - 1);
        size_t audioBefore = 0;
        for (size_t i = 0; i < parts->size(); ++i) {
            SCOPED_TRACE("part " + std::to_string(i + 1));
            const std::map<int, std::vector<double>> part = packetTimes((*parts)[i].path);
            ASSERT_EQ(part.size(), 2u);
            const uint32_t first = i == 0 ? 0 : cuts[i - 1];
            ASSERT_LT(audioBefore, audio.size());
            const double sourceOffset = audio[audioBefore] - first * frameTime;
            const double partOffset =
                part.at(1).front() - *std::min_element(part.at(0).begin(), part.at(0).end());
            EXPECT_NEAR(partOffset, sourceOffset, packet);
            audioBefore += part.at(1).size();
        }
        std::filesystem::remove_all(out);
    }
}

}  // namespace
}  // namespace splicor::media
