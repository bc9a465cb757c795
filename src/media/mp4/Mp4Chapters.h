// Nero chapters (moov/udta/chpl) clipped to a part's time and shifted to its start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/mp4/Mp4Movie.h"

namespace splicor::media::mp4 {

// chpl's times are in units of 100 ns.
inline constexpr int64_t kChapterTimescale = 10'000'000;

class NeroChapters {
public:
    // The chapters among the moov's other boxes; without a chpl box it reads, those boxes go
    // into every part as they are.
    explicit NeroChapters(const Bytes& otherMoovBoxes);

    // The moov's other boxes for a part that shows [from, to) of the source (100 ns units, to
    // INT64_MAX for the end), appended to `out` when given; their bytes either way, so that the
    // layout's size and the written moov come from the same code.
    int64_t put(Bytes* out, int64_t from, int64_t to) const;

private:
    struct Chapter {
        int64_t start = 0;
        std::string title;  // as stored, up to 255 bytes
    };
    Bytes m_boxes;
    bool m_found = false;
    size_t m_udtaStart = 0, m_udtaBody = 0, m_udtaEnd = 0;  // the udta box in m_boxes
    size_t m_chplStart = 0, m_chplEnd = 0;                  // the chpl box in m_boxes
    unsigned m_version = 0;
    uint32_t m_flags = 0, m_reserved = 0;
    std::vector<Chapter> m_chapters;  // by start
};

}  // namespace splicor::media::mp4
