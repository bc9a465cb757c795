// The parts of an AVI written chunk by chunk as the source holds them. A part is the source's
// headers with its own lengths, a "movi" list of the part's chunks, and "idx1"; beyond
// kAviRiffLimit it is OpenDML: further "AVIX" lists, an "ix##" index of each stream's chunks in
// every list and an "indx" in each stream's header that points to them. The writer executes the
// part's layout (AviLayout), laid out before the first byte is written.
#include "media/avi/AviCopy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "media/ContainerOverheads.h"
#include "media/PartFiles.h"
#include "media/PartSink.h"
#include "media/avi/AviLayout.h"

namespace splicor::media {

namespace {

using namespace avi;

// The JUNK chunk in front of a list's "movi", and "LIST movi" itself.
void putMoviList(Bytes& out, const RiffSpan& riff) {
    // padBytes includes the JUNK chunk's own 8-byte header, so it is followed by padBytes − 8 zero
    // bytes. A value of 0 writes no JUNK chunk.
    if (riff.padBytes) {
        putTag(out, "JUNK");
        put32(out, static_cast<uint32_t>(riff.padBytes - 8));
        out.resize(out.size() + static_cast<size_t>(riff.padBytes - 8), 0);
    }
    putTag(out, "LIST");
    // The list size runs from the "movi" tag to the end of the list, as sizes count from after the
    // size field.
    put32(out, static_cast<uint32_t>(riff.moviEnd - riff.moviTag));
    putTag(out, "movi");
}

// The part's headers, from "RIFF" through the first "movi".
Bytes composeHeader(const Source& source, const Part& part, const PartLayout& layout) {
    Bytes out;
    out.reserve(static_cast<size_t>(layout.headerBytes));
    const RiffSpan& first = layout.riffs.front();
    putTag(out, "RIFF");
    // The first RIFF starts at 0, and its size excludes the 8 bytes of "RIFF" and the size field
    // itself.
    put32(out, static_cast<uint32_t>(first.end - 8));
    putTag(out, "AVI ");
    const size_t hdrl = beginList(out, "hdrl");
    putTag(out, "avih");
    put32(out, kAvihBytes);
    const size_t avih = out.size();
    out.insert(out.end(), source.avih.begin(), source.avih.end());
    // The source's avih is copied, then patched: the index flag is set because idx1 is always
    // written, and the part's frame count and the stream count are filled in.
    setLe32(&out[avih + kAvihFlags], le32(&out[avih + kAvihFlags]) | kHasIndex);
    setLe32(&out[avih + kAvihTotalFrames], static_cast<uint32_t>(part.frames));
    setLe32(&out[avih + kAvihStreams], static_cast<uint32_t>(source.streams.size()));
    const std::vector<uint32_t> starts = streamStarts(source, part);
    for (size_t s = 0; s < source.streams.size(); ++s) {
        const Stream& stream = source.streams[s];
        const size_t strl = beginList(out, "strl");
        putTag(out, "strh");
        put32(out, kStrhBytes);
        const size_t strh = out.size();
        out.insert(out.end(), stream.strh.begin(), stream.strh.end());
        // Each stream header gets the part's own start and length in place of the source's.
        setLe32(&out[strh + kStrhStart], starts[s]);
        setLe32(&out[strh + kStrhLength], static_cast<uint32_t>(layout.lengths[s]));
        out.insert(out.end(), stream.others.begin(), stream.others.end());
        if (layout.openDml) {
            putTag(out, "indx");
            // The header after the size field is 2 + 1 + 1 + 4 + 4 + 12 = 24 bytes, followed by 16
            // bytes for each of indexEntries slots. Every stream reserves the same number of
            // slots, so the header size is fixed by the layout.
            put32(out, static_cast<uint32_t>(24 + 16 * layout.indexEntries));
            put16(out, 4);  // longs per entry
            out.push_back(0);
            out.push_back(0);  // AVI_INDEX_OF_INDEXES
            int64_t used = 0;
            // Counts only the RIFF lists that hold chunks of stream s, since an ix chunk is
            // written only for those.
            for (const RiffSpan& riff : layout.riffs) used += riff.counts[s] ? 1 : 0;
            put32(out, static_cast<uint32_t>(used));
            put32(out, stream.chunkId);
            out.resize(out.size() + 12, 0);
            for (const RiffSpan& riff : layout.riffs) {
                if (!riff.counts[s]) continue;
                put64(out, static_cast<uint64_t>(riff.ixAt[s]));
                put32(out, static_cast<uint32_t>(ixBytes(riff.counts[s])));
                put32(out, static_cast<uint32_t>(riff.lengths[s]));
            }
            // Unused slots are zero-filled, so the header keeps the size the layout reserved for
            // it.
            out.resize(out.size() + static_cast<size_t>(16 * (layout.indexEntries - used)), 0);
        }
        endList(out, strl);
    }
    if (layout.openDml) {
        putTag(out, "LIST");
        // The odml list has a fixed size. dmlh holds the part's total frames and then zeros.
        put32(out, kOdmlListBytes - 8);
        putTag(out, "odml");
        putTag(out, "dmlh");
        put32(out, kDmlhBytes);
        put32(out, static_cast<uint32_t>(part.frames));
        out.resize(out.size() + kDmlhBytes - 4, 0);
    }
    endList(out, hdrl);
    // The source's info block is copied as it is, between hdrl and the first movi list.
    out.insert(out.end(), source.info.begin(), source.info.end());
    putMoviList(out, first);
    return out;
}

void writePart(const Source& source, const Part& part, const PartLayout& layout, PartSink& sink) {
    Bytes& out = sink.buffer();
    // The sink's buffer starts with the whole header. Chunk data goes through sink.copy, while
    // indexes and list headers are appended to the buffer in order.
    out = composeHeader(source, part, layout);
    const size_t streams = source.streams.size();
    for (size_t r = 0; r < layout.riffs.size(); ++r) {
        const RiffSpan& riff = layout.riffs[r];
        if (r > 0) {
            putTag(out, "RIFF");
            // RIFF lists after the first are "AVIX" lists, sized from their start to their end
            // minus 8.
            put32(out, static_cast<uint32_t>(riff.end - riff.start - 8));
            putTag(out, "AVIX");
            putMoviList(out, riff);
        }
        std::vector<Bytes> ix(layout.openDml ? streams : 0);
        Bytes idx1;
        // Only the first RIFF gets idx1, with 16 bytes per chunk: id, flags, offset and size.
        if (r == 0) idx1.reserve(16 * (riff.endChunk - riff.firstChunk));
        // `at` starts at the offset the sink reports and advances by each chunk's bytes, so it
        // tracks where each chunk lands in the part.
        int64_t at = sink.written();
        for (size_t i = riff.firstChunk; i < riff.endChunk;) {
            // Chunks that lie back to back in the source go in one copy.
            const int64_t from = part.chunks[i].source;
            int64_t end = from;
            size_t j = i;
            // A chunk joins the current copy when its source offset equals the end of the previous
            // chunk. Chunks at 100 and 118, where the first takes 18 bytes, form one copy; a chunk
            // at 140 starts a new one.
            for (; j < riff.endChunk && part.chunks[j].source == end; ++j) {
                const Chunk& chunk = part.chunks[j];
                if (layout.openDml) {
                    // The ix offset points past the chunk's 8-byte header and is relative to the
                    // RIFF's start, which is written as the base offset below. Non-key chunks get
                    // the kNotKey bit set in their size.
                    put32(ix[chunk.stream], static_cast<uint32_t>(at + 8 - riff.start));
                    put32(ix[chunk.stream], chunk.size | (chunk.key ? 0 : kNotKey));
                }
                if (r == 0) {
                    put32(idx1, source.streams[chunk.stream].chunkId);
                    put32(idx1, chunk.key ? kKeyFrame : 0);
                    // idx1 offsets are measured from the first list's "movi" tag.
                    put32(idx1, static_cast<uint32_t>(at - riff.moviTag));
                    put32(idx1, chunk.size);
                }
                at += chunkBytes(chunk);
                end += chunkBytes(chunk);
            }
            // Only the last chunk of a run can lack its pad byte in the source. Earlier chunks in
            // the run carry theirs within the copied stretch.
            const uint32_t lastSize = part.chunks[j - 1].size;
            // The last pad byte is made here: the source may end without it.
            sink.copy(from, end - from - (lastSize & 1));
            // The zero pad byte is appended after the copy, so it lands right where the chunk
            // ends.
            if (lastSize & 1) out.push_back(0);
            i = j;
        }
        for (size_t s = 0; s < ix.size(); ++s) {
            if (!riff.counts[s]) continue;
            // Each ix chunk has: tag, size minus 8, 2 longs per entry, index type, entry count,
            // chunk id, the RIFF's start as base offset, and a zero reserved field, followed by
            // the entries gathered above.
            put32(out, ixTag(s));
            put32(out, static_cast<uint32_t>(ixBytes(riff.counts[s]) - 8));
            put16(out, 2);  // longs per entry
            out.push_back(0);
            out.push_back(1);  // AVI_INDEX_OF_CHUNKS
            put32(out, static_cast<uint32_t>(riff.counts[s]));
            put32(out, source.streams[s].chunkId);
            put64(out, static_cast<uint64_t>(riff.start));
            put32(out, 0);
            out.insert(out.end(), ix[s].begin(), ix[s].end());
        }
        if (r == 0) {
            putTag(out, "idx1");
            put32(out, static_cast<uint32_t>(idx1.size()));
            out.insert(out.end(), idx1.begin(), idx1.end());
        }
        // Each RIFF list is flushed as soon as it is complete.
        sink.flush();
    }
}

}  // namespace

std::optional<std::vector<WrittenPart>> copyAviParts(
    const std::string& sourcePath, const std::vector<uint32_t>& cutFrames,
    const std::string& outputDir, const std::string& stem, bool force,
    const MediaProgress& progress, std::stop_token stop, int64_t riffLimit, std::string* declined) {
    // Opens the source and passes it to the overload below.
    const SourceFile file(sourcePath);
    return copyAviParts(file, cutFrames, outputDir, stem, force, progress, stop, riffLimit,
                        declined);
}

std::optional<std::vector<WrittenPart>> copyAviParts(
    const SourceFile& file, const std::vector<uint32_t>& cutFrames, const std::string& outputDir,
    const std::string& stem, bool force, const MediaProgress& progress, std::stop_token stop,
    int64_t riffLimit, std::string* declined) {
    std::string why;
    // When the source cannot be read as AVI, the reason goes to `declined` (if given) and no part
    // is written.
    std::optional<Source> source = readSource(file.fd(), file.info().st_size, why);
    if (!source) {
        if (declined) *declined = why;
        return std::nullopt;
    }
    PartsLaidOut laidOut{"avi", {}, source->frames, {}};
    // Cut frames are passed with a predicate that answers whether a given frame is a key frame.
    laidOut.firstFrames =
        partStarts(cutFrames, source->frames,
                   [&](int64_t frame) { return source->keyFrames[static_cast<size_t>(frame)]; });
    const StreamClock clock(*source);
    const std::vector<Part> parts = distribute(*source, clock, laidOut.firstFrames);
    // Every part's chunks are checked against the source before anything is written. A single
    // mismatch declines the whole copy.
    if (!std::all_of(parts.begin(), parts.end(), [&](const Part& part) {
            return chunksAreWhereListed(file.fd(), *source, part.chunks);
        })) {
        if (declined) *declined = "a chunk is not where its index says";
        return std::nullopt;
    }
    // All layouts are computed up front, and their byte counts go into laidOut. The parts' sizes
    // are therefore known before the first byte is written.
    std::vector<PartLayout> layouts;
    for (const Part& part : parts) {
        layouts.push_back(layOut(*source, part, riffLimit));
        laidOut.bytes.push_back(layouts.back().bytes);
    }
    // The callback captures source, parts and layouts by reference. They outlive it because
    // writeLaidOutParts returns before this function does.
    return writeLaidOutParts(file, laidOut, outputDir, stem, force, progress, stop,
                             [&](size_t i, PartSink& sink) {
                                 writePart(*source, parts[i], layouts[i], sink);
                             });
}

std::optional<AviChunkSizes> aviChunkSizes(const std::string& sourcePath, int64_t riffLimit) {
    std::string why;
    std::optional<Source> source = readSource(sourcePath, why);
    if (!source) return std::nullopt;
    AviChunkSizes sizes;
    // One packet for each source chunk, flagged when it belongs to the video stream.
    sizes.packets.reserve(source->chunks.size());
    for (const Chunk& chunk : source->chunks)
        // With its pad byte, which the part holds too: thousands of them add up.
        sizes.packets.push_back({padded(chunk.size), chunk.stream == source->video});
    for (size_t frame = 0; frame < source->keyFrames.size(); ++frame)
        if (source->keyFrames[frame]) sizes.keyFrames.push_back(static_cast<uint32_t>(frame));
    // The source is moved only after the loops above have finished using it. Both size functions
    // share the PartSizes, which lives as long as either of them.
    const auto parts = std::make_shared<const PartSizes>(std::move(*source), riffLimit);
    sizes.exactBytes = [parts](uint32_t first, uint32_t end) { return parts->exact(first, end); };
    sizes.boundBytes = [parts](uint32_t first, uint32_t end) { return parts->bound(first, end); };
    return sizes;
}

std::optional<PartSizeInputs> aviPartSizeInputs(const std::string& source, uint32_t frameCount) {
    std::optional<AviChunkSizes> sizes = aviChunkSizes(source);
    if (!sizes) return std::nullopt;
    PartSizeInputs inputs;
    inputs.measured = measureFromPackets(sizes->packets);
    // A source whose measured frame count differs from the expected count gives no inputs.
    if (inputs.measured.frameCount() != frameCount) return std::nullopt;
    inputs.overhead = overheadFor("avi");
    inputs.keyFrames = std::move(sizes->keyFrames);
    inputs.exactBytes = std::move(sizes->exactBytes);
    inputs.exactBound = std::move(sizes->boundBytes);
    return inputs;
}

}  // namespace splicor::media
