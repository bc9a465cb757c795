// The AVI chunk scan: reads the file from its start and takes every "00dc" as a frame.
#include "analysis/ChunkScan.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "analysis/AviChunks.h"
#include "analysis/FreshMemory.h"
#include "analysis/ReadAhead.h"
#include "analysis/VopKeyFrames.h"

namespace splicor {
namespace {

constexpr size_t kBlockBytes = 1'000'003;  // 1,000,000 plus the 3 bytes of overlap
// One reader besides the caller: each copies a block out of the page cache and searches it,
// on both cores.
constexpr unsigned kReaders = 1;
constexpr size_t kIndexBufferBytes = 1 << 16;

}  // namespace

Analysis ScanMovieChunks(InputFile& file, const Progress& progress, std::stop_token stop) {
    const int64_t fileSize = file.size();
    const uint32_t headerFrameCount = avi::readHeaderFrameCount(file);
    Analysis analysis;
    analysis.mode = InputMode::aviScan;
    auto& positions = analysis.FramePositions;

    positions.reserve(std::min<size_t>(headerFrameCount, avi::kReserveLimit));
    prepareForFilling(positions.data(), positions.capacity() * sizeof(int64_t),
                      positions.capacity() * sizeof(int64_t));
    bool taken = false;
    int64_t indexPosition = -1;  // none
    int64_t indexCount = 0;
    int64_t readPosition = 0;
    avi::ByteBuffer indexBuffer(kIndexBufferBytes);
    // Key frames only where the codec tells them; other video leaves them unknown.
    std::optional<avi::VopKeyFrames> vops;
    if (avi::isMpeg4Part2Video(file)) vops.emplace(file);

    // Tries the index behind the "idx1" at blockStart + j; true when records were read.
    auto probe = [&](int64_t blockStart, size_t j) {
        const int64_t firstRecord = blockStart + static_cast<int64_t>(j) + 8;
        unsigned char record[avi::kIdx1Entry];
        if (fileSize - firstRecord < avi::kIdx1Entry ||
            file.readAt(firstRecord, record, sizeof record) < sizeof record ||
            avi::recordKind(record) == avi::RecordKind::Other)
            return false;
        std::vector<int64_t> entries;
        std::vector<uint32_t> keyFrames;
        readPosition = avi::readIndexRecords(
            file, firstRecord, headerFrameCount, firstRecord, entries, indexBuffer, nullptr,
            [&] { throwIfStopped(stop); }, &keyFrames);
        indexPosition = firstRecord;
        indexCount = static_cast<int64_t>(entries.size());
        if (entries.size() == headerFrameCount) {
            analysis.mode = InputMode::aviIndex;
            analysis.keyFrames = std::move(keyFrames);
            positions = std::move(entries);
            taken = true;
        }
        return true;
    };

    // Every tag in a block, both kinds, found by the thread that read it; which of them count
    // depends on what came before and is decided below, in file order.
    const auto searchTags = [](const unsigned char* data, size_t size,
                               std::vector<uint32_t>& marks) {
        avi::findAllTags(data, size, avi::kVideoTag | avi::kIndexTag, marks);
    };
    ReadAhead ahead(file, kBlockBytes, 3, stop, kReaders, searchTags);
    while (positions.size() < headerFrameCount && !taken && readPosition < fileSize) {
        throwIfStopped(stop);
        const int64_t blockStart = readPosition;
        const ReadAhead::Block block = ahead.blockAt(blockStart);
        const size_t bytesRead = block.size;
        if (bytesRead == 0) break;  // the file became shorter than its size said
        if (vops) vops->bytes(blockStart, block.data, bytesRead);
        // Progress once the whole block is in, before anything that a probe may show.
        readPosition = blockStart + static_cast<int64_t>(bytesRead);
        reportProgress(progress, static_cast<long double>(readPosition * 100) /
                                     static_cast<long double>(fileSize));

        for (const uint32_t j : block.marks) {
            if (block.data[j] == '0') {
                // Once the count is reached only an index can still change the result.
                if (positions.size() >= headerFrameCount) continue;
                int64_t position = blockStart + static_cast<int64_t>(j);
                if (vops) vops->chunk(static_cast<uint32_t>(positions.size()), position);
                if (indexPosition >= 0 && indexPosition < position)
                    position -= (indexCount + 1) * 16;
                positions.push_back(position * 8);
            } else if (indexPosition < 0 && probe(blockStart, j)) {
                break;
            }
        }
        if (bytesRead == kBlockBytes) readPosition -= 3;
    }

    if (positions.empty() && headerFrameCount > 0)
        throw UnknownVideoChunks("video chunks \"00dc\": " + std::to_string(headerFrameCount) +
                                 " expected (the frame count at byte 140), 0 found; the file "
                                 "may be incomplete");
    if (positions.size() < headerFrameCount)
        throw AnalysisError("video chunks \"00dc\": " + std::to_string(headerFrameCount) +
                            " expected (the frame count at byte 140), " +
                            std::to_string(positions.size()) +
                            " found; the file may be incomplete");
    if (vops && !taken) analysis.keyFrames = vops->finish();
    analysis.FrameCount = headerFrameCount;
    analysis.MovieBytes = positions[headerFrameCount - 1] / 8;
    return analysis;
}

}  // namespace splicor
