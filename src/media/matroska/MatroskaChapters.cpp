// Reading a Matroska file's chapters and writing a part's, both from one walk of the atoms.
#include "media/matroska/MatroskaChapters.h"

#include <algorithm>
#include <limits>

#include "media/matroska/MatroskaReader.h"

namespace splicor::media::matroska {

namespace {

constexpr uint32_t kEditionEntry = 0x45B9, kChapterAtom = 0xB6, kChapterTimeStart = 0x91,
                   kChapterTimeEnd = 0x92;

// Deeper atoms are left out: a crafted file must not run the recursion off the stack.
constexpr int kChapterDepth = 16;

// A time below the largest, so that an atom's end past its start stays representable.
int64_t clampedTime(Span data) {
    return static_cast<int64_t>(
        std::min<uint64_t>(data.uint(), std::numeric_limits<int64_t>::max() - 1));
}

// The atoms among a master's children, the rest appended to `other`; an atom without an end
// lasts until the next sibling starts, else as long as its parent.
std::vector<ChapterAtom> chapterAtoms(Span body, Bytes& other, int64_t parentEnd, int depth) {
    std::vector<ChapterAtom> atoms;
    std::vector<Span> bodies;
    eachChild(body, [&](uint32_t id, Span whole, Span atom) {
        if (id == kCrc32 || id == kVoid) return;
        if (id != kChapterAtom) return append(other, whole);
        if (depth == kChapterDepth) return;
        ChapterAtom chapter;
        eachChild(atom, [&](uint32_t field, Span, Span data) {
            if (field == kChapterTimeStart)
                chapter.start = clampedTime(data);
            else if (field == kChapterTimeEnd)
                chapter.end = clampedTime(data), chapter.hasEnd = true;
        });
        atoms.push_back(std::move(chapter));
        bodies.push_back(atom);
    });
    for (ChapterAtom& atom : atoms) {
        if (atom.hasEnd) continue;
        atom.end = parentEnd;
        for (const ChapterAtom& sibling : atoms)
            if (sibling.start > atom.start) atom.end = std::min(atom.end, sibling.start);
    }
    for (size_t a = 0; a < atoms.size(); ++a) {
        Bytes fields;
        atoms[a].atoms = chapterAtoms(bodies[a], fields, atoms[a].end, depth + 1);
        // The times are written anew; every other field keeps the source's bytes.
        eachChild(Span{fields.data(), fields.size()}, [&](uint32_t field, Span whole, Span) {
            if (field != kChapterTimeStart && field != kChapterTimeEnd)
                append(atoms[a].other, whole);
        });
    }
    return atoms;
}

bool chapterOverlaps(const ChapterAtom& atom, int64_t from, int64_t to) {
    return atom.start < to && std::max(atom.end, atom.start + 1) > from;
}

// The atoms shown over [from, to) (nanoseconds), each with its nested atoms shown then, clipped
// to that time and shifted to start at 0: written into `out` when given, and their bytes either
// way, so that the layout's size and the written bytes come from the same walk. An atom is shown
// while its time overlaps the range or one of its nested atoms is shown.
int64_t putAtoms(Bytes* out, const std::vector<ChapterAtom>& atoms, int64_t from, int64_t to) {
    int64_t total = 0;
    for (const ChapterAtom& atom : atoms) {
        const int64_t nested = putAtoms(nullptr, atom.atoms, from, to);
        if (nested == 0 && !chapterOverlaps(atom, from, to)) continue;
        total += static_cast<int64_t>(masterBytes(kChapterAtom) + atom.other.size() +
                                      uintBytes(kChapterTimeStart) +
                                      (atom.hasEnd ? uintBytes(kChapterTimeEnd) : 0)) +
                 nested;
        if (!out) continue;
        const int64_t start = std::min(std::max(atom.start, from), to) - from;
        const size_t at = beginMaster(*out, kChapterAtom);
        out->insert(out->end(), atom.other.begin(), atom.other.end());
        putUint(*out, kChapterTimeStart, static_cast<uint64_t>(start));
        if (atom.hasEnd)
            putUint(*out, kChapterTimeEnd,
                    static_cast<uint64_t>(std::max(start, std::min(atom.end, to) - from)));
        putAtoms(out, atom.atoms, from, to);
        endMaster(*out, at);
    }
    return total;
}

}  // namespace

ChapterList chapterList(Span body) {
    ChapterList list;
    eachChild(body, [&](uint32_t id, Span, Span edition) {
        if (id != kEditionEntry) return;
        ChapterEdition entry;
        entry.atoms = chapterAtoms(edition, entry.other, std::numeric_limits<int64_t>::max(), 0);
        if (!entry.atoms.empty()) list.editions.push_back(std::move(entry));
    });
    return list;
}

// A part's Chapters over [from, to): written into `out` when given; its bytes, 0 when no
// chapter is shown then. An edition left without atoms is left out.
int64_t putChapters(Bytes* out, const ChapterList& list, int64_t from, int64_t to) {
    int64_t bytes = 0;
    const size_t chapters = out ? beginMaster(*out, kChapters) : 0;
    for (const ChapterEdition& edition : list.editions) {
        const int64_t atoms = putAtoms(nullptr, edition.atoms, from, to);
        if (atoms == 0) continue;
        bytes += static_cast<int64_t>(masterBytes(kEditionEntry) + edition.other.size()) + atoms;
        if (!out) continue;
        const size_t at = beginMaster(*out, kEditionEntry);
        out->insert(out->end(), edition.other.begin(), edition.other.end());
        putAtoms(out, edition.atoms, from, to);
        endMaster(*out, at);
    }
    if (out) endMaster(*out, chapters);
    return bytes > 0 ? bytes + static_cast<int64_t>(masterBytes(kChapters)) : 0;
}

}  // namespace splicor::media::matroska
