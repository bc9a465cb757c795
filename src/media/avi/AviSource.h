// An AVI's chunks as its own indexes list them ("idx1", or OpenDML's "indx" and "ix##"), with
// the headers a part repeats: what the plan and the chunk copy both read. No libav.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/avi/AviFormat.h"

namespace splicor::media::avi {
// One chunk of the source, as its index lists it.
struct Chunk {
    int64_t source = 0;  // where its 8-byte header lies
    uint32_t size = 0;   // of its data
    uint16_t stream = 0;
    bool key = false;
};

inline int64_t chunkBytes(const Chunk& chunk) { return 8 + padded(chunk.size); }

struct Stream {
    Bytes strh;        // 56 bytes as the source has them
    Bytes others;      // the strl's other chunks (strf, strd, strn, ...) as they lie
    Bytes superIndex;  // an OpenDML "indx" as it lies, or empty
    bool video = false;
    uint32_t chunkId = 0;     // "00dc", "01wb", ...
    uint32_t sampleSize = 0;  // lengths count bytes ÷ it, or chunks when 0
    uint32_t scale = 0, rate = 0;
    uint32_t length = 0;  // what the header announces
    uint32_t start = 0;   // dwStart: where the stream begins on the movie's clock, in its units
};

// What the copy takes from the source.
struct Source {
    Bytes avih;  // 56 bytes
    std::vector<Stream> streams;
    Bytes info;  // the LIST INFO as it lies, or empty
    int64_t riffEnd = 0;
    int64_t moviTag = 0;  // where "movi" lies
    int64_t moviEnd = 0;
    int64_t indexAt = 0;        // of "idx1", 0 for none
    std::vector<Chunk> chunks;  // the index's, in file order
    size_t video = 0;           // the stream whose chunks are the frames
    int64_t frames = 0;
    std::vector<bool> keyFrames;  // by frame
};

// A stream's length in strh's units: bytes ÷ the sample size, or chunks.
inline int64_t lengthOf(const Stream& stream, int64_t chunks, int64_t bytes) {
    return stream.sampleSize ? bytes / stream.sampleSize : chunks;
}

// The source as far as the copy takes it; none for anything it does not.
// why says what the copy does not take in an AVI; it stays empty for a file that is no AVI.
std::optional<Source> readSource(int fd, int64_t fileSize, std::string& why);
// The same for a file by name, which must be a regular one.
std::optional<Source> readSource(const std::string& path, std::string& why);

// Whether every given chunk is where the index says: the header of each one that does not follow
// the chunk before it in the list is read.
bool chunksAreWhereListed(int fd, const Source& source, const std::vector<Chunk>& chunks);

}  // namespace splicor::media::avi
