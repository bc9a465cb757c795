// Which file names go to libavformat, the container of a mode, and the AVI readers' fallback:
// free of libav, so splicor-cli can decide before loading it.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string_view>

#include "analysis/NumberText.h"
#include "media/ContainerOverheads.h"
#include "media/MediaAnalysis.h"
#include "media/MediaIndex.h"
#include "media/PacketTimes.h"
#include "media/matroska/MatroskaCopy.h"
#include "media/mp4/Mp4Copy.h"

namespace splicor::media {

namespace {


// Where each frame starts playing (FrameCount + 1 entries, the last the movie's end), from the
// video packets' timestamps (in file order, `end` where the last shown ends), when they do not
// come at the movie's one rate: some picture more than half a frame away from where that rate
// puts it. Empty otherwise, and for frames without a timestamp or an AVI's drop chunks (AVI has
// one rate).
// `lowest`: the earliest start of them all.
template <typename Start>
std::vector<double> variableFrameTimes(const MediaIndex& index, const Start& start, int64_t lowest,
                                       int64_t endTicks, uint32_t frameCount) {
    if (index.frameRate <= 0 || frameCount == 0) return {};
    const MediaStream& video = index.streams[index.videoStream];
    if (video.timeBaseNum <= 0 || video.timeBaseDen <= 0) return {};
    const long double unit = static_cast<long double>(video.timeBaseNum) / video.timeBaseDen;
    const long double frame = 1 / index.frameRate;
    // First without a sorted copy (a long movie's frames are many): each picture near a place
    // of its own on the rate's grid is what the sorted check below finds too.
    {
        const long double first = lowest * unit;
        // Frames on the grid in double: a picture well within half a frame of its place (nearly
        // every one) is found so with room to spare for double's rounding; one near the edge is
        // measured in long double.
        const auto framesPerTick = static_cast<double>(unit * index.frameRate);
        std::vector<bool> taken(frameCount, false);
        bool steady = true;
        for (uint32_t f = 0; f < frameCount && steady; ++f) {
            const int64_t ticks = start(f);
            const double frames = static_cast<double>(ticks - lowest) * framesPerTick;
            double place = std::nearbyint(frames);
            bool near = std::fabs(frames - place) < 0.49 && place >= 0 && place < frameCount;
            if (!near) {
                const long double shownAt = ticks * unit - first;
                // Any place within half a frame serves, so double's rounding is as good here.
                place = std::nearbyint(static_cast<double>(shownAt / frame));
                near = place >= 0 && place < frameCount &&
                       std::fabs(shownAt - static_cast<size_t>(place) * frame) <= frame / 2;
            }
            steady = near && !taken[static_cast<size_t>(place)];
            if (steady) taken[static_cast<size_t>(place)] = true;
        }
        if (steady) return {};
    }
    // Ticks sort as their seconds do.
    std::vector<int64_t> shown(frameCount);
    for (uint32_t f = 0; f < frameCount; ++f) shown[f] = start(f);
    std::sort(shown.begin(), shown.end());
    const long double first = shown.front() * unit;
    const long double end = std::max(endTicks * unit, shown.back() * unit);
    bool steady = true;
    for (size_t i = 0; i < shown.size() && steady; ++i)
        steady = std::fabs(shown[i] * unit - first - i * frame) <= frame / 2;
    if (steady) return {};
    shown = {};
    std::vector<double> times;
    times.reserve(frameCount + 1);
    for (uint32_t f = 0; f < frameCount; ++f)
        times.push_back(static_cast<double>(start(f) * unit - first));
    times.push_back(static_cast<double>(end - first));
    return times;
}

}  // namespace

bool readsThroughLibav(const std::string& fileName) {
    static constexpr std::array<std::string_view, 5> kExtensions = {".mkv", ".mp4", ".m4v", ".mov",
                                                                    ".webm"};
    std::string extension = std::filesystem::path(fileName).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

std::string containerOfMode(InputMode mode) {
    if (isAviMode(mode)) return "avi";
    if (mode == InputMode::matroska) return "matroska";
    if (mode == InputMode::mp4) return "mp4";
    if (mode == InputMode::mov) return "mov";
    return "";
}

InputMode modeOfContainer(const std::string& container) {
    if (container == "avi") return InputMode::aviLibav;
    if (container == "matroska") return InputMode::matroska;
    if (container == "mp4") return InputMode::mp4;
    if (container == "mov") return InputMode::mov;
    return InputMode::none;
}

Analysis analyseFileOrWithLibav(const std::string& fileName, const AnalysisReports& reports,
                                std::stop_token stop) {
    try {
        return AnalyseFile(fileName, reports, stop);
    } catch (const UnknownVideoChunks&) {
        if (reports.mode) reports.mode(InputMode::aviUnknownChunks);
        Analysis analysis = analyseWithLibav(fileName, reports.progress, stop).analysis;
        analysis.mode = InputMode::aviUnknownChunks;
        return analysis;
    }
}

std::optional<MediaAnalysis> analyseWithOwnReaders(const std::string& fileName,
                                                   const Progress& progress,
                                                   std::stop_token stop) {
    if (std::optional<MediaAnalysis> own = matroska::analyse(fileName, progress, stop))
        return own;
    throwIfStopped(stop);
    return mp4::analyseMp4(fileName);
}

void PacketAnalysis::add(const MediaPacket& packet, bool video, bool carried, bool audio) {
    std::vector<int64_t>& positions = m_analysis.FramePositions;
    if (video) {
        // AVI's empty drop chunks are frames without a packet: each one still a chunk.
        while (static_cast<int64_t>(positions.size()) < packet.frame) {
            positions.push_back(m_bytes * 8);
            if (m_measuring) m_measure.add(0, true);
            m_timed = false;
        }
        if (m_timed && packet.pts != kNoTimestamp && packet.frame == m_timedFrames) {
            ++m_timedFrames;
            if (m_keepStarts) m_starts.push_back(packet.pts);
            m_lowest = std::min(m_lowest, packet.pts);
            m_end = std::max(m_end, packet.pts + std::max<int64_t>(packet.duration, 0));
        } else if (m_timed) {
            m_timed = false;
            m_starts = {};
        }
        positions.push_back(m_bytes * 8);
        if (packet.key) m_keys.push_back(static_cast<uint32_t>(packet.frame));
        if (m_measuring) m_measure.add(packet.size, true);
        m_bytes += packet.size;
    } else if (carried) {
        addCarried(packet.size, 1, audio);
    }
}

void PacketAnalysis::addCarried(int64_t bytes, int64_t packets, bool audio) {
    // Audio, subtitles or another video stream: the parts carry it beside the frames.
    m_analysis.audioInFile = m_analysis.audioInFile || audio;
    if (m_measuring) m_measure.addAudio(bytes, packets);
    m_bytes += bytes;
}

void PacketAnalysis::reserve(uint32_t frames) {
    m_analysis.FramePositions.reserve(frames);
    if (m_measuring) m_measure.reserve(frames);
    if (m_keepStarts) m_starts.reserve(frames);
}

MediaAnalysis PacketAnalysis::finish(const MediaIndex& index, const FrameStart& start) {
    if (index.videoStream < 0) throw AnalysisError("the file has no video stream");
    if (index.videoFrameCount > UINT32_MAX)
        throw AnalysisError("more than 4,294,967,295 video frames");
    MediaAnalysis result;
    Analysis& analysis = result.analysis;
    analysis = std::move(m_analysis);
    analysis.mode = modeOfContainer(index.container);
    analysis.FrameCount = static_cast<uint32_t>(index.videoFrameCount);
    if (index.frameRate > 0)
        analysis.FrameRate = static_cast<double>(
            static_cast<long double>(roundHalfEven(index.frameRate * 1000)) / 1000.0L);
    analysis.MovieBytes = m_bytes;
    analysis.keyFrames = std::move(m_keys);
    if (m_timed && m_timedFrames == index.videoFrameCount)
        analysis.frameTimes =
            start ? variableFrameTimes(index, start, m_lowest, m_end, analysis.FrameCount)
                  : variableFrameTimes(
                        index, [this](uint32_t frame) { return m_starts[frame]; }, m_lowest,
                        m_end, analysis.FrameCount);
    m_starts = {};
    if (m_measuring) result.sizes.measured = m_measure.finish();
    result.sizes.overhead = overheadFor(index.container);
    result.sizes.overhead.fixedBytes += index.extraBytesPerPart;
    return result;
}

MediaAnalysis analysisFromIndex(const MediaIndex& index) {
    if (index.videoStream < 0) throw AnalysisError("the file has no video stream");
    if (index.videoFrameCount > UINT32_MAX)
        throw AnalysisError("more than 4,294,967,295 video frames");
    // With every packet at hand, each is measured where the muxers' writer routes it: by time,
    // not as the packets come.
    PacketAnalysis analysis(true, false);
    for (const MediaPacket& packet : index.packets) {
        const StreamKind kind = index.streams[packet.stream].kind;
        analysis.add(packet, packet.stream == index.videoStream, kind != StreamKind::other,
                     kind == StreamKind::audio);
    }
    MediaAnalysis result = analysis.finish(index);
    result.sizes.measured = measureByTime(index, result.analysis.FrameCount);
    return result;
}

}  // namespace splicor::media
