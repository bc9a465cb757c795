// An MP4 or QuickTime movie read from its boxes alone (ftyp, moov and its sample tables): every
// sample's place, size, key flag and times, as libavformat's mov demuxer gives them, without
// libav. Fragmented movies (moof) and layouts the reader cannot vouch for are declined with the
// reason, and libavformat reads them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/MediaIndex.h"

namespace splicor::media::mp4 {

using Bytes = std::vector<unsigned char>;

struct Sample {
    int64_t offset = 0;
    int64_t dts = 0;  // decode time in the track's timescale, as stored (no edit applied)
    uint32_t size = 0;
    int32_t compositionOffset = 0;  // ctts: presentation minus decode time, never negative
    bool key = false;
};

struct Track {
    uint32_t id = 0;
    StreamKind kind = StreamKind::other;
    std::string codecName;  // libavcodec's short name
    uint32_t timescale = 0;
    int64_t lastDelta = 0;  // the last sample's stts duration
    // The media time where the one edit starts, 0 without an edit list; libav shifts the
    // track's times back by it.
    int64_t editMediaTime = 0;
    bool hasEditList = false;
    bool hasCompositionOffsets = false;
    bool hasSyncTable = false;
    uint32_t uniformSize = 0;  // stsz's one size of every sample, or 0
    // The track's boxes as the source holds them, each whole, for the parts' own moov.
    Bytes tkhd, mdhd, hdlr, mediaHeader, dinf, stsd;
    Bytes otherTrackBoxes;        // tref, udta, ... of the trak, kept as they are
    std::vector<Sample> samples;  // decode order
};

struct Movie {
    std::string container;  // "mp4" or "mov", as libavformat names it
    Bytes ftyp;             // the whole box, empty without one
    Bytes mvhd;             // the whole box
    Bytes otherMoovBoxes;   // udta, meta, ... of the moov, kept as they are
    uint32_t timescale = 0;
    int64_t fileSize = 0;
    std::vector<Track> tracks;
};

// The movie in the open file of fileSize bytes, or none with `declined` saying why (empty when
// the file is no MP4/MOV at all). Reads only the boxes' headers, ftyp and moov.
std::optional<Movie> readMovie(int fd, int64_t fileSize, std::string& declined);

// A sample's place: its track and its number there.
struct SampleRef {
    uint32_t track = 0;
    uint32_t sample = 0;
};

// Every sample in file order (by offset; in track then sample order where they share one).
void visitInFileOrder(const Movie& movie, const std::function<void(const SampleRef&)>& visit);

// The movie as readMediaIndex gives it: packets in file order, times in each track's timescale
// shifted back by its edit's media time. With `visit` the packets go to it one by one in that
// order and the index lists none. Throws MediaError for a sample beyond the file's end.
MediaIndex mediaIndexOf(const Movie& movie,
                        const std::function<void(const MediaPacket&)>& visit = nullptr);

// readMediaIndex by this reader, or none with `declined` saying why.
std::optional<MediaIndex> readMp4Index(int fd, int64_t fileSize, std::string& declined);

}  // namespace splicor::media::mp4
