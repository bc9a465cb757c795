// Writes RIFF/AVI files for the tests and the benchmarks: the header lists, "00dc" and "01wb"
// chunks, an "idx1" index, and holes so that files of gigabytes cost no disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace splicor::testing {

struct AviHeader {
    uint32_t microsPerFrame = 40000;
    std::optional<uint32_t> frameCount =
        std::nullopt;                  // at byte 140; by default the number of video chunks
    bool audioStream = false;          // a second stream header of type "auds"
    bool randomPayload = false;        // any byte value, not only those no identifier uses
    std::string compression = "XVID";  // the video's fourcc in its strf
    // The audio stream's timing: its strh's scale, rate, sample size (0: a chunk a unit) and
    // start (dwStart); its length is the chunks' units.
    uint32_t audioScale = 1, audioRate = 16000, audioSampleSize = 0, audioStart = 0;
    std::string info{};  // a LIST INFO's body behind "INFO", behind hdrl; none when empty
};

struct IndexRecord {
    std::string id;  // four bytes
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t flags = 0x10;  // AVIIF_KEYFRAME
};

class AviWriter {
public:
    enum class IndexBase { Movi, FileStart };

    explicit AviWriter(const std::string& path, AviHeader header = {});
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // A chunk with its identifier, size and payload (padded to an even size); its position.
    int64_t chunk(std::string_view id, uint32_t size);
    int64_t video(uint32_t size) { return chunk("00dc", size); }
    int64_t audio(uint32_t size) { return chunk("01wb", size); }
    int64_t raw(std::string_view bytes);
    void skipTo(int64_t position);  // leaves a hole up to position

    // "idx1" with a record for every chunk written so far; returns the position of "idx1".
    int64_t index(IndexBase base);
    int64_t index(const std::vector<IndexRecord>& records);

    // Fills in the sizes and counts; cuts or extends the file to totalSize when given.
    void finish(std::optional<int64_t> totalSize = std::nullopt);

    int64_t position() const { return m_position; }
    int64_t moviPosition() const { return m_moviPosition; }  // of the "movi" identifier
    const std::vector<int64_t>& videoPositions() const { return m_videoPositions; }

private:
    void writeAt(int64_t position, const void* bytes, size_t count);
    void append(const std::string& bytes);
    void patch32(int64_t position, uint32_t value);

    int m_fd = -1;
    AviHeader m_header;
    int64_t m_position = 0;
    int64_t m_moviSizeAt = 0;
    int64_t m_audioLengthAt = 0;
    int64_t m_audioUnits = 0;
    int64_t m_moviPosition = 0;
    int64_t m_moviEnd = -1;
    std::vector<int64_t> m_videoPositions;
    std::vector<IndexRecord> m_chunks;  // offsets from the file start
    uint64_t m_random = 0x9E3779B97F4A7C15ULL;
    std::string m_pool;
    size_t m_poolAt = 0;
    bool m_finished = false;
};

// Writes bytes at offsets into a file of exactly the given size; everything else is a hole.
void writeSparseFile(const std::string& path, int64_t size,
                     const std::vector<std::pair<int64_t, std::string>>& pieces);

// A sparse AVI of the given size: the 144-byte header announcing headerFrameCount frames,
// then the pieces.
void writeSparseAvi(const std::string& path, int64_t size, uint32_t headerFrameCount,
                    std::vector<std::pair<int64_t, std::string>> pieces);

// The 144-byte header of an AVI file with frameCount at byte 140.
std::string aviHeaderBytes(uint32_t frameCount, uint32_t microsPerFrame = 40000);

// Four little-endian bytes.
std::string le32(uint32_t value);

// A 16-byte index record; by default a key frame's.
std::string indexRecordBytes(std::string_view id, uint32_t offset, uint32_t flags = 0x10);

}  // namespace splicor::testing
