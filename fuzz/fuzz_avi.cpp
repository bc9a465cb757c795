// Fuzzes the AVI branch of the analysis job (probes, ReadIndexChunk, ScanMovieChunks) through
// TActionThread::Execute. The first input byte picks the file: the rest of the input as a
// small file, or head and tail of a sparse file large enough for the index search, or one
// too big to read. Every entry must point at a chunk of the file or at an index record's
// offset (or their documented reductions), key frames must be frames, and a job that reads
// nothing hands over no analysis.
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "FuzzSupport.h"
#include "analysis/ActionThread.h"
#include "analysis/NumberText.h"
#include "analysis/VopKeyFrames.h"
#include "support/RecordingListener.h"

namespace {

// The file as the fuzzer wrote it: head at the start, tail at the end, zeros between.
struct Layout {
    std::string_view head;
    std::string_view tail;
    int64_t size = 0;

    unsigned char at(int64_t position) const {
        if (position < static_cast<int64_t>(head.size()))
            return static_cast<unsigned char>(head[position]);
        const int64_t tailStart = size - static_cast<int64_t>(tail.size());
        if (position >= tailStart) return static_cast<unsigned char>(tail[position - tailStart]);
        return 0;
    }
    uint32_t le32(int64_t position) const {
        return at(position) | at(position + 1) << 8 | at(position + 2) << 16 |
               static_cast<uint32_t>(at(position + 3)) << 24;
    }
    bool tagAt(int64_t position, const char* tag) const {
        if (position < 0 || position + 4 > size) return false;
        for (int i = 0; i < 4; ++i)
            if (at(position + i) != static_cast<unsigned char>(tag[i])) return false;
        return true;
    }
    // Every 32-bit value that stands anywhere in the file.
    std::unordered_set<int64_t> values() const {
        std::unordered_set<int64_t> found{0};
        auto add = [&](int64_t from, int64_t to) {
            for (int64_t p = std::max<int64_t>(0, from); p + 4 <= std::min(to, size); ++p)
                found.insert(le32(p));
        };
        add(0, static_cast<int64_t>(head.size()) + 3);
        add(size - static_cast<int64_t>(tail.size()) - 3, size);
        return found;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const auto& scratch = splicor::fuzz::scratch();
    Layout file;
    std::string path;
    switch (data[0] % 8) {
        case 6: {  // just above the index reader's threshold of 20,000,010 bytes
            const size_t split = std::min<size_t>(rest.size(), data[1] * 8u);
            file = {rest.substr(0, split), rest.substr(split), 20'000'011 + data[1] * 3'917};
            path = scratch.writeSparse("x.avi", file.head, file.tail, file.size);
            break;
        }
        case 7:  // one byte over the size limit
            file = {rest, {}, splicor::kAviSizeLimit + 1 - (data[1] & 1)};
            if (file.size == splicor::kAviSizeLimit) return 0;  // would be read whole
            path = scratch.write("x.avi", rest, file.size);
            break;
        default:
            file = {rest, {}, static_cast<int64_t>(rest.size())};
            path = scratch.write("x.avi", rest);
    }

    splicor::testing::JobRun run;
    splicor::testing::runJob(path, run);

    using Outcome = splicor::TActionThread::Outcome;
    FUZZ_CHECK(!run.listener.calls.empty() && run.listener.calls.back() == "finished");
    if (file.size > splicor::kAviSizeLimit) {
        FUZZ_CHECK(run.outcome == Outcome::TooBig && !run.result().analysis);
        return 0;
    }
    if (run.outcome == Outcome::Failed) {
        FUZZ_CHECK(!run.result().analysis && !run.result().reason.empty());
        return 0;
    }
    FUZZ_CHECK(run.outcome == Outcome::Analysed);
    FUZZ_CHECK(file.size >= 144 && file.le32(32) != 0);
    const splicor::Analysis& results = run.analysis();

    const uint32_t headerFrames = file.le32(140);
    const auto& entries = results.FramePositions;
    FUZZ_CHECK(results.FrameCount == headerFrames);
    FUZZ_CHECK(
        results.FrameRate ==
        static_cast<double>(splicor::roundHalfEven(1000000.0 / file.le32(32) * 1000.0L) / 1000.0L));

    const splicor::InputMode mode = results.mode;
    FUZZ_CHECK(mode == splicor::InputMode::aviIndex || mode == splicor::InputMode::aviScan);
    FUZZ_CHECK(run.listener.lastMode == splicor::modeText(mode));
    // Key frames come from an index, or from the VOPs of scanned MPEG-4 Part 2 video:
    // ascending frame numbers of the list.
    if (mode == splicor::InputMode::aviIndex) {
        FUZZ_CHECK(results.keyFrames.has_value());
    } else if (results.keyFrames) {
        splicor::InputFile input(path);
        FUZZ_CHECK(splicor::avi::isMpeg4Part2Video(input));
    }
    if (results.keyFrames) {
        const auto& keys = *results.keyFrames;
        for (size_t i = 0; i < keys.size(); ++i) {
            FUZZ_CHECK(keys[i] < entries.size());
            FUZZ_CHECK(i == 0 || keys[i - 1] < keys[i]);
        }
    }
    if (mode == splicor::InputMode::aviScan) {
        // The scan: exactly the header's count, each at a "00dc" or behind an index that was
        // read, by whole records.
        FUZZ_CHECK(entries.size() == headerFrames && headerFrames > 0);
        const int64_t records = static_cast<int64_t>(file.head.size() + file.tail.size()) / 16 + 1;
        for (int64_t entry : entries) {
            FUZZ_CHECK(entry % 8 == 0 && entry / 8 < file.size);
            bool found = false;
            for (int64_t k = 0; k <= records && !found; ++k)
                found = file.tagAt(entry / 8 + 16 * k, "00dc");
            FUZZ_CHECK(found);
        }
        FUZZ_CHECK(results.MovieBytes == entries.back() / 8);
    } else {
        // An index: every entry is a record's offset, or that offset less the index's size.
        FUZZ_CHECK(entries.size() >= headerFrames);
        const auto values = file.values();
        const int64_t reduction = (static_cast<int64_t>(headerFrames) + 1) * 16;
        for (int64_t entry : entries) {
            FUZZ_CHECK(entry % 8 == 0);
            FUZZ_CHECK(values.count(entry / 8) || values.count(entry / 8 + reduction));
        }
        FUZZ_CHECK(results.MovieBytes == file.size ||
                   (!entries.empty() && entries.size() == headerFrames &&
                    results.MovieBytes == entries.back() / 8));
    }
    return 0;
}
