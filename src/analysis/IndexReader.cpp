// The AVI index reader: finds "idx1" near the end of the file (or below 1 GiB) and takes
// the video chunk positions from it.
#include "analysis/IndexReader.h"

#include <vector>

#include "analysis/AviChunks.h"

namespace splicor {
namespace {

constexpr int64_t kWindowBytes = 1'000'000;
constexpr int64_t kWindowStep = kWindowBytes - 3;  // windows overlap by 3 bytes
constexpr size_t kLastWindowStart = kWindowBytes - 4;
constexpr int64_t kOneGiB = 1'073'741'824;
constexpr int64_t kLowFloor = 1'023'000'000;

// size × 0.95 rounded to nearest, ties to even, in exact integers.
int64_t searchFloor(int64_t fileSize) {
    int64_t quotient = fileSize * 19 / 20;
    const int64_t remainder = fileSize * 19 % 20;
    if (remainder > 10 || (remainder == 10 && quotient % 2 != 0)) ++quotient;
    return quotient;
}

}  // namespace

std::optional<Analysis> ReadIndexChunk(InputFile& file, const Progress& progress,
                                       std::stop_token stop) {
    const int64_t fileSize = file.size();
    const uint32_t headerFrameCount = avi::readHeaderFrameCount(file);

    avi::ByteBuffer buffer(kWindowBytes);
    int64_t indexPosition = 0;

    // Windows from the top down to the floor; progress counts from the first window, at
    // progressTop, to the floor. The last "idx1" of the first window that has one wins.
    auto searchDown = [&](int64_t floor, int64_t windowStart, int64_t progressTop) {
        while (indexPosition == 0 && windowStart > floor && windowStart > kWindowBytes) {
            throwIfStopped(stop);
            reportProgress(progress, 100 - static_cast<long double>(windowStart - floor) /
                                               static_cast<long double>(progressTop - floor) * 100);
            file.readExactly(windowStart, buffer.data(), kWindowBytes, "index search window");
            for (size_t j = avi::findTag(buffer.data(), 0, kLastWindowStart, avi::kIndexTag);
                 j != avi::kNotFound;
                 j = avi::findTag(buffer.data(), j + 1, kLastWindowStart, avi::kIndexTag))
                indexPosition = windowStart + static_cast<int64_t>(j);
            windowStart -= kWindowStep;
        }
    };
    searchDown(searchFloor(fileSize), fileSize - kWindowBytes, fileSize - kWindowBytes);
    // An index that ends the first RIFF part of a larger file lies just below 1 GiB.
    if (indexPosition == 0 && fileSize > kOneGiB)
        searchDown(kLowFloor, kOneGiB - kWindowBytes, kOneGiB);
    if (indexPosition == 0) return std::nullopt;

    Analysis analysis;
    std::vector<uint32_t> keyFrames;
    avi::readIndexRecords(
        file, indexPosition + 8, headerFrameCount, indexPosition, analysis.FramePositions, buffer,
        [&](size_t entries) {
            reportProgress(progress, static_cast<long double>(entries) / headerFrameCount * 100);
        },
        [&] { throwIfStopped(stop); }, &keyFrames);
    if (analysis.FramePositions.size() < headerFrameCount) return std::nullopt;
    analysis.mode = InputMode::aviIndex;
    analysis.FrameCount = headerFrameCount;
    analysis.MovieBytes = fileSize;
    analysis.keyFrames = std::move(keyFrames);
    return analysis;
}

}  // namespace splicor
