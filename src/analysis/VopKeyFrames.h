// Key frames of MPEG-4 Part 2 video found by the chunk scan: the coding type of the first VOP
// in each video chunk, read from the bytes as the scan passes over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/InputFile.h"

namespace splicor::avi {

// True when the first stream of the AVI's header list is video ("vids") compressed as MPEG-4
// Part 2 (XVID, DIVX, DX50, FMP4, MP4V, …), by the strf's compression in any case. The strh
// handler is not asked: it names the writer's codec, and "divx" there also marks DivX 3.
bool isMpeg4Part2Video(InputFile& file);

// A chunk is a key frame when the byte behind the first VOP start code 00 00 01 B6 in its
// first kSearchBytes of data has 00 as its top two bits (an I-VOP). Of a packed chunk (two
// VOPs) the first decides; an empty chunk or one without a start code is no key frame.
//
// The scan hands over its bytes in file order and never again: a chunk whose first bytes
// lie beyond what the scan holds waits, and goes on with the next bytes it is given. Bytes
// the scan leaves out (an index it read past) and the bytes behind its last block are read
// here, at most kSearchBytes + 4 for each waiting chunk.
class VopKeyFrames {
public:
    static constexpr size_t kSearchBytes = 4096;  // VOL headers and user data come first

    explicit VopKeyFrames(InputFile& file) : m_file(file) {}

    // The scan now holds the file's bytes [start, start + count); data stays valid until the
    // next call.
    void bytes(int64_t start, const unsigned char* data, size_t count);
    // The video chunk identifier at position, within the bytes held, begins frame.
    void chunk(uint32_t frame, int64_t position);
    // The key frames, ascending, once the chunks still waiting are finished from the file;
    // none when no chunk held a VOP start code (the data is not what the header says).
    std::optional<std::vector<uint32_t>> finish();

private:
    struct Waiting {
        uint32_t frame = 0;
        int64_t next = 0;   // the next byte to look at
        int64_t end = -1;   // behind the last byte searched; -1 until the size field is in
        uint32_t size = 0;  // the chunk's size field, as its bytes come
        int sizeBytes = 0;
        int matched = 0;  // bytes of the start code matched so far
    };

    // Looks at the bytes of [start, start + count) from w.next on; true once w is decided.
    bool advance(Waiting& w, int64_t start, const unsigned char* data, size_t count);
    // Reads w's bytes from the file up to before (or to its end); true once w is decided.
    bool readOn(Waiting& w, int64_t before);

    InputFile& m_file;
    std::vector<Waiting> m_waiting;
    std::vector<uint32_t> m_keyFrames;
    bool m_anyVop = false;
    int64_t m_start = 0;
    const unsigned char* m_data = nullptr;
    size_t m_count = 0;
};

}  // namespace splicor::avi
