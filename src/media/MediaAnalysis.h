// A movie read through libavformat as the same Analysis the other readers give, with what the
// part-size model needs beside it; the window and splicor-cli both read such files through it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "analysis/AnalyseFile.h"
#include "analysis/Analysis.h"
#include "planning/ContainerOverhead.h"
#include "planning/PartSizeModel.h"

namespace splicor::media {

// The names whose files go to libavformat rather than to the log reader: ".mkv", ".mp4",
// ".m4v", ".mov", ".webm" in any case.
bool readsThroughLibav(const std::string& fileName);

// The container of an analysis's mode as libavformat names it ("avi", "matroska", "mp4",
// "mov"); "" for a log.
std::string containerOfMode(InputMode mode);
// The mode of a movie in that container; none for a container parts are not planned in.
InputMode modeOfContainer(const std::string& container);

// What PartSizeModel takes from a file beside the plan's parameters.
struct PartSizeInputs {
    MeasuredFrames measured;
    ContainerOverhead overhead;
    // The key frames as the index that measured the frames numbers them; none: the analysis's.
    // (The chunk scan counts every "00dc" in the file, also one in an OpenDML header, so its
    // frame numbers can be one off those of the movie's own index.)
    std::optional<std::vector<uint32_t>> keyFrames;
    // The bytes of the part of frames [first, end) as the writer that will write it lays it out,
    // exact, by the same code that writes it (the AVI chunk copy, the Matroska and MP4 copies);
    // empty where no such writer takes the file, and the model predicts from `measured`. The plan
    // adds only the audio it counts beside the file's own.
    PartSizePredictor exactBytes;
    // Where exactBytes can shrink as the range grows (alignment padding): a tight upper bound of
    // it that never does, which the plan searches with; the parts planned get exactBytes. Where
    // the writer's layout is known but not every byte of it ahead (libavformat's AVI muxer
    // beyond 1 GiB), this bound alone: the parts planned get it.
    PartSizePredictor exactBound;
};

struct MediaAnalysis {
    // Positions: 8 × the bytes of every video and audio packet before the frame's own, in file
    // order (the parts carry both); mode the container ("avi", "mkv", "mp4", "mov").
    Analysis analysis;
    PartSizeInputs sizes;  // per frame: the packets' bytes and counts; the container's model
    std::string note;      // what the reading met and read on (MediaIndex::note)
};

// AnalyseFile, and for an AVI whose video chunks the AVI readers do not know (UnknownVideoChunks)
// libavformat's reading of it, in mode InputMode::aviUnknownChunks. What the AVI readers read is theirs
// unchanged.
Analysis analyseFileOrWithLibav(const std::string& fileName, const AnalysisReports& reports,
                                std::stop_token stop);

struct MediaIndex;
struct MediaPacket;
// The analysis of a movie's packet list: frame positions, key frames and measured sizes. Throws
// AnalysisError for a movie without video or with too many frames.
MediaAnalysis analysisFromIndex(const MediaIndex& index);

// analysisFromIndex packet by packet, as a reader lists them in file order, so that a long
// movie's packet list is never held: what is kept is per frame.
class PacketAnalysis {
public:
    // Where a video frame starts, in the video stream's time base (its packet's pts).
    using FrameStart = std::function<int64_t(uint32_t frame)>;

    // keepStarts false: finish is told where each frame starts (a reader that has it anyway).
    // measure false: finish leaves the sizes per frame empty, for a caller that measures them
    // otherwise.
    explicit PacketAnalysis(bool keepStarts = true, bool measure = true)
        : m_keepStarts(keepStarts), m_measuring(measure) {}
    // video: the packet is of the stream whose packets are the frames; carried: it is audio,
    // a subtitle or another video stream, which the parts carry beside the frames.
    void add(const MediaPacket& packet, bool video, bool carried, bool audio);
    // add() for that many carried packets in a row, of these bytes in all.
    void addCarried(int64_t bytes, int64_t packets, bool audio);
    // Room for this many frames, where the count is known ahead: no list grows by copies.
    void reserve(uint32_t frames);
    // The index's container, streams and rates (its packets are not looked at).
    MediaAnalysis finish(const MediaIndex& index, const FrameStart& start = nullptr);

private:
    Analysis m_analysis;
    std::vector<uint32_t> m_keys;
    PacketMeasure m_measure;
    int64_t m_bytes = 0;
    // The video packets' timestamps in file order, while every frame has one.
    bool m_keepStarts = true;
    bool m_measuring = true;
    std::vector<int64_t> m_starts;
    int64_t m_timedFrames = 0;
    int64_t m_end = 0;
    int64_t m_lowest = INT64_MAX;  // the earliest of those timestamps
    bool m_timed = true;
};

// A Matroska or MP4 file read by our own readers, without libav, with the copy's exact part
// sizes; none when they leave it to libavformat. Throws AnalysisError or JobStopped.
std::optional<MediaAnalysis> analyseWithOwnReaders(const std::string& fileName,
                                                   const Progress& progress, std::stop_token stop);

// Throws AnalysisError with the reason, or JobStopped once stop is requested. A Matroska or MP4
// file that our own readers take is read without libav, with the copy's exact part sizes.
MediaAnalysis analyseWithLibav(const std::string& fileName, const Progress& progress,
                               std::stop_token stop);

// The sizes of an analysis by the AVI readers (mode "idx1" or "avi"), by libavformat, or by a
// log reader. An AVI that the chunk copy writes is measured from its own index (no libav is
// loaded); another movie's sizes come from libavformat's packets of the same file when it counts
// the same frames: then every audio chunk's index record and the end of the last frame are known.
// Otherwise they come from the positions (where chunks start, the file's size as the end; a part
// adds its headers and a 16-byte idx1 record per video chunk); a log's from its positions alone,
// with no container. Throws JobStopped, or AnalysisError when splicor-cli cannot load its media
// module.
PartSizeInputs partSizeInputsFor(const std::string& fileName, const Analysis& analysis,
                                 const Progress& progress, std::stop_token stop);

// partSizeInputsFor without the chunk copy's own reading of an AVI.
PartSizeInputs libavPartSizeInputs(const std::string& fileName, const Analysis& analysis,
                                   const Progress& progress, std::stop_token stop);

}  // namespace splicor::media
