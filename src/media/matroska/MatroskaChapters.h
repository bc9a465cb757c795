// A Matroska file's chapters and the Chapters element of a part: every edition's atoms at any
// depth, clipped to the part's time and shifted to its start, their other fields as the source's.
#pragma once

#include <cstdint>
#include <vector>

#include "media/matroska/Ebml.h"

namespace splicor::media::matroska {

// The source's chapters with their times (nanoseconds), nested atoms under their parents.
struct ChapterAtom {
    Bytes other;  // its children but the times and nested atoms
    int64_t start = 0;
    int64_t end = 0;  // as written, or where the next sibling starts, or the parent's end
    bool hasEnd = false;
    std::vector<ChapterAtom> atoms;
};
struct ChapterEdition {
    Bytes other;
    std::vector<ChapterAtom> atoms;
};
struct ChapterList {
    std::vector<ChapterEdition> editions;
};

// The chapters of a Chapters element's body.
ChapterList chapterList(Span body);

// A part's Chapters over [from, to) (nanoseconds of the source; to INT64_MAX for its end): written
// into `out` when given; its bytes either way, 0 when no chapter is shown then. An edition left
// without atoms is left out.
int64_t putChapters(Bytes* out, const ChapterList& list, int64_t from, int64_t to);

}  // namespace splicor::media::matroska
