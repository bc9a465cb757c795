// The MP4 reader: the top-level boxes' headers by pread, then ftyp and moov whole (a movie's
// moov is a few megabytes at most) and its sample tables. Every count is checked against the
// bytes of its box and every sample against the file before anything is allocated by it.
#include "media/mp4/Mp4Movie.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>

#include "media/ReadFully.h"
#include "media/mp4/Mp4Boxes.h"

namespace splicor::media::mp4 {
namespace {

// A 128-bit integer for products that can exceed int64_t, such as an empty edit's duration times a
// track's timescale in readMoov.
__extension__ using Wide = __int128;
using BytesView = std::span<const unsigned char>;

// Upper bounds checked before anything is allocated by them: the moov box read whole into memory,
// the ftyp box, the number of boxes walked at the top level and the samples of one track.
constexpr int64_t kMoovLimit = int64_t{512} << 20;
constexpr int64_t kFtypLimit = int64_t{1} << 16;
constexpr int kTopBoxLimit = 1 << 16;
constexpr uint32_t kSampleLimit = 1u << 24;
// Where a chunk may start: no file is larger, and a place plus the samples' bytes (below 2^54)
// stays far inside int64_t. A place beyond the file but below it is checked with the samples,
// which then lie beyond the file's end.
constexpr int64_t kOffsetLimit = int64_t{1} << 62;

// A reason to leave the file to libavformat.
struct Decline {
    // The reason, handed to readMovie's caller through its `declined` argument.
    std::string why;
};

// Every check in this reader leaves through here; readMovie catches the Decline, so a failed check
// never returns a partly read Movie.
[[noreturn]] void decline(std::string why) { throw Decline{std::move(why)}; }

// Renders a four-character code for messages, most significant byte first, with any byte outside
// printable ASCII shown as '?'.
std::string tagText(uint32_t tag) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(tag >> shift);
        text += c >= 32 && c < 127 ? c : '?';
    }
    return text;
}

// A box's body as a range that refuses reads beyond it.
struct Body {
    // Points into the moov buffer and is valid only while that buffer lives.
    const unsigned char* data;
    size_t size;
    // Each fixed-offset read of a body is preceded by this check against its size, which keeps the
    // read inside the box.
    void need(size_t bytes, const char* what) const {
        if (bytes > size) decline(std::string("a ") + what + " box is shorter than its contents");
    }
};

// Relies on the box's start and size having been checked against `bytes` by boxesIn when the box
// was listed.
Body bodyOf(BytesView bytes, const Box& box) {
    return {bytes.data() + box.bodyStart(), box.bodySize()};
}

// Lists the boxes inside `box` after `skip` leading bytes of its body; a child that runs past the
// parent's end declines, as does a skip longer than the body.
std::vector<Box> childrenOf(BytesView bytes, const Box& box, size_t skip = 0) {
    if (skip > box.bodySize()) decline("a " + tagText(box.type) + " box is too short");
    std::optional<std::vector<Box>> boxes =
        boxesIn(bytes.data(), box.bodyStart() + skip, box.start + box.size);
    if (!boxes) decline("a box inside " + tagText(box.type) + " overruns it");
    return std::move(*boxes);
}

// A copy of the box with its header, kept so that it can be written out unchanged.
Bytes wholeBox(BytesView bytes, const Box& box) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(box.start),
                 bytes.begin() + static_cast<std::ptrdiff_t>(box.start + box.size));
}

// The descriptor's length behind its tag: up to four bytes of seven bits.
size_t descriptorLength(const unsigned char*& p, const unsigned char* end) {
    // Example: the bytes 0x81 0x05 give (1 << 7) | 5 = 133 and leave p behind them; reading stops
    // at the first byte without its top bit, after four bytes, or at `end`.
    size_t length = 0;
    for (int i = 0; i < 4 && p < end; ++i) {
        const unsigned char byte = *p++;
        length = length << 7 | (byte & 0x7F);
        if (!(byte & 0x80)) break;
    }
    return length;
}

// The MPEG-4 object type in an esds box somewhere in the sample entry, or 0.
unsigned objectTypeOf(const unsigned char* entry, size_t size) {
    // Scans the entry byte by byte for the esds type code rather than walking its boxes; i starts
    // at 4 because the entry's first four bytes are its size. Each read below is preceded by a
    // comparison of p with end, and any shortfall returns 0, which codecOf then declines.
    for (size_t i = 4; i + 4 <= size; ++i) {
        if (be32(entry + i) != tagOf("esds")) continue;
        const unsigned char* p = entry + i + 8;  // behind the version and flags
        const unsigned char* end = entry + size;
        // The ES descriptor's tag must come first; its body begins with a two-byte ID and then a
        // flags byte.
        if (p >= end || *p++ != 3) return 0;
        descriptorLength(p, end);
        if (end - p < 3) return 0;
        const unsigned flags = p[2];
        p += 3;
        // Each set flag adds an optional field that is stepped over: two bytes, a length-prefixed
        // string, then two bytes. The decoder config descriptor's tag must follow, and its first
        // byte is the value returned.
        if (flags & 0x80) p += 2;
        if ((flags & 0x40) && p < end) p += 1 + *p;
        if (flags & 0x20) p += 2;
        if (p >= end || *p++ != 4) return 0;
        descriptorLength(p, end);
        return p < end ? *p : 0;
    }
    return 0;
}

// libavcodec's name for the sample entry's format; declines one it does not know.
std::string codecOf(uint32_t format, const unsigned char* entry, size_t size, StreamKind kind) {
    // Only the listed sample entry formats are accepted; mp4v and mp4a also need one of the listed
    // values from objectTypeOf, and anything else falls through to decline.
    switch (format) {
        case tagOf("avc1"):
        case tagOf("avc3"):
            return "h264";
        case tagOf("hvc1"):
        case tagOf("hev1"):
            return "hevc";
        case tagOf("av01"):
            return "av1";
        case tagOf("vp09"):
            return "vp9";
        case tagOf("ac-3"):
            return "ac3";
        case tagOf("ec-3"):
            return "eac3";
        case tagOf("Opus"):
            return "opus";
        case tagOf("fLaC"):
            return "flac";
        case tagOf(".mp3"):
            return "mp3";
        case tagOf("tx3g"):
            return "mov_text";
        case tagOf("text"):
            return "text";  // QuickTime text: taken only as a chapter track (readMoov)
        case tagOf("mp4v"):
            if (objectTypeOf(entry, size) == 0x20) return "mpeg4";
            break;
        case tagOf("mp4a"): {
            const unsigned type = objectTypeOf(entry, size);
            if (type == 0x40 || type == 0x66 || type == 0x67 || type == 0x68) return "aac";
            if (type == 0x69 || type == 0x6B) return "mp3";
            break;
        }
        default:
            break;
    }
    (void)kind;
    // decline never returns, so no value follows it.
    decline("a track's format " + tagText(format) + " is not one the MP4 reader knows");
}

// The sample table boxes found in one track's stbl. If a box appears twice, the later one is kept,
// since readTrack assigns each field again.
struct Tables {
    Box stsd, stts, ctts, stss, stsz, stsc, chunks;
    bool hasStsd = false, hasStts = false, hasCtts = false, hasStss = false, hasStsz = false,
         hasStsc = false, hasChunks = false;
    bool compactSizes = false;  // stz2
    bool wideOffsets = false;   // co64
};

uint32_t versionOf(const Body& body) {
    // A full box starts with a one-byte version and three bytes of flags, so four bytes must be
    // there before the version is read.
    body.need(4, "full");
    return body.data[0];
}

// Entries counted in a full box's body whose entries take `width` bytes each, checked against
// the bytes the box holds.
uint32_t entriesOf(const Body& body, size_t width, const char* what) {
    // The count sits after version and flags. Dividing the remaining bytes by the width avoids the
    // overflow that count × width could cause. Example: a body of 100 bytes with 8-byte entries
    // allows at most (100 − 8) / 8 = 11 entries.
    body.need(8, what);
    const uint32_t count = be32(body.data + 4);
    if (count > (body.size - 8) / width) decline(std::string("a ") + what + " box is too short");
    return count;
}

// Fills the track's per-sample data from its tables, sizes first, because they fix the sample
// count that stts, ctts, stss and the chunk tables are each checked against.
void readSampleTables(BytesView moov, const Tables& t, Track& track, int64_t fileSize) {
    if (!t.hasStsd || !t.hasStts || !t.hasStsz || !t.hasStsc || !t.hasChunks)
        decline("a track lacks a sample table");
    // Sizes.
    const Body stsz = bodyOf(moov, t.stsz);
    // Twelve bytes hold version and flags, then either a uniform size (stsz) or reserved bytes
    // ending in a field width (stz2), then the count.
    stsz.need(12, "stsz");
    uint32_t uniform = 0;
    uint32_t count = 0;
    unsigned fieldBits = 32;
    if (t.compactSizes) {
        fieldBits = stsz.data[7];
        count = be32(stsz.data + 8);
        if (fieldBits != 4 && fieldBits != 8 && fieldBits != 16) decline("an stz2 field size");
        // Packed sizes need count × fieldBits / 8 bytes. Example: 21 bytes of table at 4 bits hold
        // at most 21 × 8 / 4 = 42 sizes.
        if (count > (stsz.size - 12) * 8 / fieldBits) decline("an stz2 box is too short");
    } else {
        uniform = be32(stsz.data + 4);
        count = be32(stsz.data + 8);
        // A nonzero uniform size means no per-sample table follows, so only the total bytes are
        // bounded, by division to avoid the product.
        if (uniform == 0 && count > (stsz.size - 12) / 4) decline("an stsz box is too short");
        if (uniform != 0 && count > fileSize / uniform)  // count × uniform, which can overflow
            decline("an stsz box lists more bytes than the file holds");
    }
    if (count == 0) decline("a track without samples");
    // Far above a movie's (a two-hour one has well under a million a track); a table of one
    // size for every sample must not make the reader allocate for billions.
    if (count > kSampleLimit) decline("more than 16,777,216 samples in a track");
    // Allocated only now that count is bounded; byteSums has one entry more than the samples so
    // that the total before sample `count` has a place.
    track.samples.resize(count);
    track.byteSums.assign(static_cast<size_t>(count) + 1, 0);
    // One 64-bit running total at the start of each block of 64 samples.
    track.byteSumsEvery64.reserve(count / 64 + 1);
    track.uniformSize = uniform;
    // One loop for each width of the sizes, so that none asks the width a sample.
    const auto sumSizes = [&](auto sizeOf) {
        int64_t sum = 0;
        // byteSums keeps only the low 32 bits of each running total. The check below keeps each
        // block's own bytes at or below UINT32_MAX, so those low bits together with the block's
        // 64-bit start in byteSumsEvery64 determine the full total.
        for (uint32_t block = 0; block < count; block += 64) {
            track.byteSumsEvery64.push_back(sum);
            const int64_t start = sum;
            const uint32_t end = std::min(count, block + 64);
            for (uint32_t i = block; i < end; ++i) {
                const uint32_t size = sizeOf(i);
                // Unsigned wrap folds both bounds into one test: a size of 0 becomes 0xFFFFFFFF,
                // and only sizes 1 through 2^30 − 1 pass.
                if (size - 1 >= 0x3FFFFFFF)
                    decline(size == 0 ? "a sample of 0 bytes" : "a sample above 1 GiB");
                sum += size;
                if (sum - start > UINT32_MAX) decline("64 samples of 4 GiB or more");
                track.byteSums[i + 1] = static_cast<uint32_t>(sum);
            }
        }
        // Adds a final total only when count is a multiple of 64: with 100 samples the entries at
        // 0 and 64 already reach the total at sample 100, but with 128 samples the total at 128
        // needs a third entry.
        if (count % 64 == 0) track.byteSumsEvery64.push_back(sum);
    };
    const unsigned char* p = stsz.data + 12;
    if (uniform)
        sumSizes([uniform](uint32_t) { return uniform; });
    else if (fieldBits == 4)
        sumSizes([p](uint32_t i) -> uint32_t { return (i & 1) ? p[i / 2] & 0xF : p[i / 2] >> 4; });
    else if (fieldBits == 8)
        sumSizes([p](uint32_t i) -> uint32_t { return p[i]; });
    else if (fieldBits == 16)
        sumSizes([p](uint32_t i) -> uint32_t { return be16(p + 2 * i); });
    else
        sumSizes([p](uint32_t i) { return be32(p + 4 * i); });

    // Decode times.
    const Body stts = bodyOf(moov, t.stts);
    const uint32_t timeEntries = entriesOf(stts, 8, "stts");
    // Reads the first entry's duration, at byte 12 of the body; with a single entry that is every
    // sample's duration.
    if (uniform && timeEntries == 1 && be32(stts.data + 12) == 1)
        decline("samples of one size and one tick each (PCM, which libav reads by chunk)");
    uint64_t sample = 0;
    int64_t dts = 0;
    for (uint32_t e = 0; e < timeEntries; ++e) {
        const uint32_t n = be32(stts.data + 8 + 8 * e);
        const uint32_t delta = be32(stts.data + 12 + 8 * e);
        // Durations are read unsigned; one at or above 2^31 would be negative as a signed value
        // and is declined.
        if (delta > 0x7FFFFFFF) decline("a negative stts duration");
        // sample is 64-bit and never exceeds count here, so count − sample cannot wrap.
        if (n > count - sample) decline("the stts box lists more samples than the stsz box");
        // Entries of no samples are skipped, so the first run always starts at sample 0.
        if (n == 0) continue;
        // Consecutive entries of one duration merge into a single run holding its first sample,
        // duration and decode time. Example: entries (10, 1024) and (5, 1024) make one run from
        // sample 0; a following (1, 512) starts a run at sample 15 with decode time 15 × 1024 =
        // 15360.
        if (track.timeRuns.empty() || track.timeRuns.back().delta != delta)
            track.timeRuns.push_back({static_cast<uint32_t>(sample), delta, dts});
        sample += n;
        dts += static_cast<int64_t>(n) * delta;
        track.lastDelta = delta;
        // Runs shorter than 4 samples on average take more than a duration each.
        if (track.timeRuns.size() > sample / 4 + 16 && track.deltas.empty()) {
            track.deltas.reserve(count);
            // The switch expands the runs collected so far into one duration per sample; later
            // entries then append theirs directly. Example: after 400 samples, a 117th run exceeds
            // 400 / 4 + 16 = 116 and triggers it.
            for (size_t r = 0; r < track.timeRuns.size(); ++r) {
                const uint32_t end = r + 1 < track.timeRuns.size() ? track.timeRuns[r + 1].first
                                                                   : static_cast<uint32_t>(sample);
                track.deltas.insert(track.deltas.end(), end - track.timeRuns[r].first,
                                    track.timeRuns[r].delta);
            }
            track.timeRuns = {};
        } else if (!track.deltas.empty()) {
            track.deltas.insert(track.deltas.end(), n, delta);
            track.timeRuns.clear();
        }
    }
    if (sample != count) decline("the stts box lists fewer samples than the stsz box");
    // With per-sample durations, a stored decode time every 32 samples lets Track::dts add at most
    // 31 durations.
    if (!track.deltas.empty()) {
        int64_t at = 0;
        track.dtsEvery32.reserve(count / 32 + 1);
        for (uint32_t i = 0; i < count; ++i) {
            if (i % 32 == 0) track.dtsEvery32.push_back(at);
            at += track.deltas[i];
        }
    }

    if (t.hasCtts) {
        const Body ctts = bodyOf(moov, t.ctts);
        const uint32_t entries = entriesOf(ctts, 8, "ctts");
        sample = 0;
        for (uint32_t e = 0; e < entries; ++e) {
            const uint32_t n = be32(ctts.data + 8 + 8 * e);
            // Offsets are read as signed 32-bit values; negative ones and those of 2^30 ticks or
            // more are declined.
            const auto offset = static_cast<int32_t>(be32(ctts.data + 12 + 8 * e));
            if (offset < 0) decline("negative composition offsets");
            if (offset >= int32_t{1} << 30) decline("a composition offset of 2^30 ticks or more");
            if (n > count - sample) decline("the ctts box lists more samples than the stsz box");
            // The check above bounds n, so sample stays below count while offsets are written.
            for (uint32_t k = 0; k < n; ++k) track.samples[sample++].compositionOffset = offset;
        }
        if (sample != count) decline("the ctts box lists fewer samples than the stsz box");
        track.hasCompositionOffsets = true;
    }

    if (t.hasStss) {
        const Body stss = bodyOf(moov, t.stss);
        const uint32_t entries = entriesOf(stss, 4, "stss");
        if (entries == 0) decline("an empty stss box");
        uint32_t previous = 0;
        for (uint32_t e = 0; e < entries; ++e) {
            const uint32_t number = be32(stss.data + 8 + 4 * e);
            // Sample numbers are 1-based and must rise strictly, which also rules out duplicates
            // and 0.
            if (number <= previous || number > count) decline("an stss box out of order");
            track.samples[number - 1].key = true;
            previous = number;
        }
        track.hasSyncTable = true;
    } else {
        for (Sample& s : track.samples) s.key = true;
    }

    // Places: chunk offsets and the samples of each chunk.
    const Body chunks = bodyOf(moov, t.chunks);
    // Chunk offsets take 4 bytes each in stco and 8 in co64.
    const uint32_t chunkCount = entriesOf(chunks, t.wideOffsets ? 8 : 4, "chunk offset");
    const Body stsc = bodyOf(moov, t.stsc);
    const uint32_t runs = entriesOf(stsc, 12, "stsc");
    // At most one chunk per sample is reserved, since each chunk read takes at least one sample.
    track.chunks.reserve(std::min(chunkCount, count));
    sample = 0;
    // Stops once every sample has a place, so chunks listed beyond the samples are never read.
    for (uint32_t r = 0; r < runs && sample < count; ++r) {
        const uint32_t first = be32(stsc.data + 8 + 12 * r);
        const uint32_t perChunk = be32(stsc.data + 12 + 12 * r);
        const uint32_t description = be32(stsc.data + 16 + 12 * r);
        // An stsc entry covers chunks from its first up to the next entry's first; the last entry
        // runs through the final chunk. The check that follows keeps every chunk number within
        // 1..chunkCount, which keeps the offset reads inside the table.
        const uint32_t next = r + 1 < runs ? be32(stsc.data + 20 + 12 * r) : chunkCount + 1;
        if (first == 0 || next <= first || next > chunkCount + 1 || perChunk == 0)
            decline("an stsc box out of order");
        if (description != 1) decline("samples of a second sample description");
        for (uint32_t chunk = first; chunk < next && sample < count; ++chunk) {
            const uint64_t wide = t.wideOffsets ? be64(chunks.data + 8 + 8 * (chunk - 1))
                                                : be32(chunks.data + 8 + 4 * (chunk - 1));
            // A MediaError, unlike a Decline, is not caught by readMovie and reaches its caller.
            if (wide >= static_cast<uint64_t>(kOffsetLimit))
                throw MediaError("truncated: a chunk at byte " + std::to_string(wide) +
                                 " lies beyond the end of the file (" + std::to_string(fileSize) +
                                 " bytes)");
            const auto at = static_cast<int64_t>(wide);
            // Only the low 32 bits are stored per chunk; the high bits are recorded at each chunk
            // where they change, the first record made only once they leave 0. Example: offsets
            // 0xFFFFF000 then 0x100000010 record chunk 1 with high bits 1, while chunk 0 keeps 0.
            const auto high = static_cast<uint32_t>(at >> 32);
            if (track.highChanges.empty() ? high != 0 : track.highChanges.back().high != high)
                track.highChanges.push_back({static_cast<uint32_t>(track.chunks.size()), high});
            track.chunks.push_back({static_cast<uint32_t>(sample), static_cast<uint32_t>(at)});
            // The last chunk may hold fewer samples than stsc says; the running total is capped at
            // count.
            sample = std::min<uint64_t>(count, sample + perChunk);
        }
    }
    if (sample != count) decline("the chunks hold fewer samples than the stsz box lists");
}

// One edit, or an empty edit (a track that starts later than the movie) and then one; the
// empty one's duration is folded into the track's shift once the movie's timescale is known.
void readEdits(BytesView moov, const Box& edts, Track& track) {
    // Every elst child is read; a later one overwrites what an earlier one set.
    for (const Box& box : childrenOf(moov, edts)) {
        if (box.type != tagOf("elst")) continue;
        const Body elst = bodyOf(moov, box);
        const bool wide = versionOf(elst) == 1;
        // Version 1 entries hold a 64-bit duration and media time, version 0 entries 32-bit ones;
        // each ends with a 32-bit rate.
        const size_t width = wide ? 20 : 12;
        const uint32_t entries = entriesOf(elst, width, "elst");
        if (entries == 0) continue;
        if (entries > 2) decline("an edit list of more than two edits");
        auto mediaTimeOf = [&](uint32_t i) {
            const unsigned char* e = elst.data + 8 + width * i;
            // Version 0's media time is taken as signed 32-bit, so −1 for an empty edit stays −1
            // when widened.
            return wide ? static_cast<int64_t>(be64(e + 8)) : static_cast<int32_t>(be32(e + 4));
        };
        for (uint32_t i = 0; i < entries; ++i)
            if (be32(elst.data + 8 + width * i + (wide ? 16 : 8)) != 0x10000)
                decline("an edit at another rate than 1");
        // Two entries are accepted only as an empty edit followed by a real one.
        const bool leadingEmpty = entries == 2 && mediaTimeOf(0) == -1;
        if (entries == 2 && !leadingEmpty) decline("an edit list of more than one edit");
        const int64_t mediaTime = mediaTimeOf(entries - 1);
        if (mediaTime < 0) decline("an empty edit");
        if (leadingEmpty) {
            const unsigned char* e = elst.data + 8;
            // The empty edit's duration is its entry's first field, in the movie's timescale;
            // readMoov converts it.
            const uint64_t empty = wide ? be64(e) : be32(e);
            if (empty > uint64_t{INT64_MAX}) decline("an empty edit of impossible length");
            track.emptyEdit = static_cast<int64_t>(empty);
        }
        track.editMediaTime = mediaTime;
        track.hasEditList = true;
    }
}

// Any handler other than those listed declines.
StreamKind kindOfHandler(uint32_t handler) {
    switch (handler) {
        case tagOf("vide"):
            return StreamKind::video;
        case tagOf("soun"):
            return StreamKind::audio;
        case tagOf("sbtl"):
        case tagOf("subt"):
        case tagOf("text"):
            return StreamKind::subtitle;
        default:
            decline("a track of type " + tagText(handler));
    }
}

// Reads one trak: headers and the sample description are kept as whole boxes, the sample table
// boxes are located, and any other child of the trak is kept verbatim in otherTrackBoxes.
Track readTrack(BytesView moov, const Box& trak, int64_t fileSize) {
    Track track;
    Tables t;
    bool haveMedia = false;
    for (const Box& box : childrenOf(moov, trak)) {
        switch (box.type) {
            case tagOf("tkhd"): {
                const Body body = bodyOf(moov, box);
                body.need(versionOf(body) == 1 ? 36 : 24, "tkhd");
                // The track ID follows version, flags and two times of 4 or 8 bytes: byte 12 in
                // version 0, byte 20 in version 1.
                track.id = be32(body.data + (body.data[0] == 1 ? 20 : 12));
                track.tkhd = wholeBox(moov, box);
                break;
            }
            case tagOf("edts"):
                readEdits(moov, box, track);
                break;
            case tagOf("tref"):
                childrenOf(moov, box);  // checked here, read again by chapterTrackIds
                track.otherTrackBoxes.insert(
                    track.otherTrackBoxes.end(),
                    moov.begin() + static_cast<std::ptrdiff_t>(box.start),
                    moov.begin() + static_cast<std::ptrdiff_t>(box.start + box.size));
                break;
            case tagOf("mdia"):
                haveMedia = true;
                for (const Box& m : childrenOf(moov, box)) {
                    if (m.type == tagOf("mdhd")) {
                        const Body body = bodyOf(moov, m);
                        body.need(versionOf(body) == 1 ? 32 : 20, "mdhd");
                        // mdhd has the same layout up to its timescale, so the offsets match
                        // tkhd's.
                        track.timescale = be32(body.data + (body.data[0] == 1 ? 20 : 12));
                        track.mdhd = wholeBox(moov, m);
                    } else if (m.type == tagOf("hdlr")) {
                        const Body body = bodyOf(moov, m);
                        body.need(12, "hdlr");
                        track.kind = kindOfHandler(be32(body.data + 8));
                        track.hdlr = wholeBox(moov, m);
                    } else if (m.type == tagOf("minf")) {
                        for (const Box& i : childrenOf(moov, m)) {
                            if (i.type == tagOf("vmhd") || i.type == tagOf("smhd") ||
                                i.type == tagOf("sthd") || i.type == tagOf("nmhd") ||
                                i.type == tagOf("gmhd")) {
                                track.mediaHeader = wholeBox(moov, i);
                            } else if (i.type == tagOf("dinf")) {
                                track.dinf = wholeBox(moov, i);
                            } else if (i.type == tagOf("stbl")) {
                                for (const Box& s : childrenOf(moov, i)) {
                                    switch (s.type) {
                                        case tagOf("stsd"):
                                            t.stsd = s, t.hasStsd = true;
                                            break;
                                        case tagOf("stts"):
                                            t.stts = s, t.hasStts = true;
                                            break;
                                        case tagOf("ctts"):
                                            t.ctts = s, t.hasCtts = true;
                                            break;
                                        case tagOf("stss"):
                                            t.stss = s, t.hasStss = true;
                                            break;
                                        case tagOf("stsz"):
                                        case tagOf("stz2"):
                                            t.stsz = s, t.hasStsz = true;
                                            t.compactSizes = s.type == tagOf("stz2");
                                            break;
                                        case tagOf("stsc"):
                                            t.stsc = s, t.hasStsc = true;
                                            break;
                                        case tagOf("stco"):
                                        case tagOf("co64"):
                                            t.chunks = s, t.hasChunks = true;
                                            t.wideOffsets = s.type == tagOf("co64");
                                            break;
                                        case tagOf("stps"):
                                            decline("partial sync samples (stps)");
                                        default:
                                            break;
                                    }
                                }
                            }
                        }
                    }
                }
                break;
            default:
                track.otherTrackBoxes.insert(
                    track.otherTrackBoxes.end(),
                    moov.begin() + static_cast<std::ptrdiff_t>(box.start),
                    moov.begin() + static_cast<std::ptrdiff_t>(box.start + box.size));
                break;
        }
    }
    if (track.tkhd.empty() || !haveMedia || track.mdhd.empty() || track.hdlr.empty())
        decline("a track lacks its header");
    if (track.timescale == 0) decline("a track's timescale is 0");
    if (!t.hasStsd) decline("a track lacks its sample descriptions");
    const Body stsd = bodyOf(moov, t.stsd);
    const uint32_t descriptions = entriesOf(stsd, 8, "stsd");
    if (descriptions != 1) decline("a track with other than one sample description");
    // The entry follows version, flags and count; its first word is its size and its second its
    // format.
    const uint32_t entrySize = be32(stsd.data + 8);
    // The entry must hold at least 16 bytes and fit within the body after its first 8.
    if (entrySize < 16 || entrySize > stsd.size - 8) decline("an stsd entry overruns its box");
    track.codecName = codecOf(be32(stsd.data + 12), stsd.data + 8, entrySize, track.kind);
    track.stsd = wholeBox(moov, t.stsd);
    // Sample tables are read only after the description passed, so an unknown format declines
    // before any per-sample allocation.
    readSampleTables(moov, t, track, fileSize);
    return track;
}

// The tracks that tref/chap boxes name as chapters.
std::vector<uint32_t> chapterTrackIds(const std::vector<Track>& tracks) {
    // Collects every 4-byte ID in each chap reference, duplicates included; a trailing partial
    // word is ignored.
    std::vector<uint32_t> ids;
    for (const Track& track : tracks) {
        const Bytes& boxes = track.otherTrackBoxes;
        for (const Box& tref :
             boxesIn(boxes.data(), 0, boxes.size()).value_or(std::vector<Box>{})) {
            if (tref.type != tagOf("tref")) continue;
            for (const Box& ref : childrenOf(boxes, tref)) {
                if (ref.type != tagOf("chap")) continue;
                for (size_t at = ref.bodyStart(); at + 4 <= ref.start + ref.size; at += 4)
                    ids.push_back(be32(boxes.data() + at));
            }
        }
    }
    return ids;
}

// A track that a chap reference names holds the chapters' titles, which libav reads as the
// movie's chapters and as a data stream of no packets; a part clips it by time.
void markChapterTracks(std::vector<Track>& tracks) {
    const std::vector<uint32_t> ids = chapterTrackIds(tracks);
    for (Track& track : tracks) {
        const bool named = std::find(ids.begin(), ids.end(), track.id) != ids.end();
        if (!named) {
            // A text track is taken only as chapters; one that no chap reference names is
            // declined.
            if (track.codecName == "text") decline("a QuickTime text track");
            continue;
        }
        if (track.kind == StreamKind::video) decline("chapter pictures in a track of their own");
        track.kind = StreamKind::other;
        track.codecName = "bin_data";
        track.chapters = true;
    }
}

// Reads moov's children from byte 8, past its header. Boxes not read here are kept verbatim in
// otherMoovBoxes.
Movie readMoov(BytesView moov, Movie movie) {
    std::optional<std::vector<Box>> boxes = boxesIn(moov.data(), 8, moov.size());
    if (!boxes) decline("a box inside moov overruns it");
    for (const Box& box : *boxes) {
        switch (box.type) {
            case tagOf("mvhd"): {
                const Body body = bodyOf(moov, box);
                body.need(versionOf(body) == 1 ? 32 : 20, "mvhd");
                // The movie's timescale sits at the same offsets as in tkhd and mdhd.
                movie.timescale = be32(body.data + (body.data[0] == 1 ? 20 : 12));
                movie.mvhd = wholeBox(moov, box);
                break;
            }
            case tagOf("trak"):
                movie.tracks.push_back(readTrack(moov, box, movie.fileSize));
                break;
            case tagOf("mvex"):
                decline("a fragmented movie (mvex)");
            default:
                movie.otherMoovBoxes.insert(
                    movie.otherMoovBoxes.end(),
                    moov.begin() + static_cast<std::ptrdiff_t>(box.start),
                    moov.begin() + static_cast<std::ptrdiff_t>(box.start + box.size));
                break;
        }
    }
    if (movie.mvhd.empty() || movie.timescale == 0) decline("no movie header");
    // Runs after every track is read, since a chap reference in one track may name any other.
    markChapterTracks(movie.tracks);
    // As libav: the empty edit in the track's timescale, rounded to the nearest.
    for (Track& track : movie.tracks) {
        // Rounds emptyEdit × track timescale / movie timescale to the nearest tick by adding half
        // the divisor. Example: an empty edit of 1 at movie timescale 3 in a track of timescale 2
        // gives (4 + 3) / 6 = 1, the rounding of 0.67. An emptyEdit of 0 leaves editMediaTime
        // unchanged.
        const Wide ticks = (Wide{track.emptyEdit} * track.timescale * 2 + movie.timescale) /
                           (Wide{movie.timescale} * 2);
        if (ticks > int64_t{1} << 46) decline("an empty edit longer than a movie");
        // The shift can make editMediaTime negative: an edit starting at media time 0 after an
        // empty edit worth 80080 ticks becomes −80080.
        track.editMediaTime -= static_cast<int64_t>(ticks);
    }
    if (movie.tracks.empty()) decline("no tracks");
    int videoTracks = 0;
    for (const Track& track : movie.tracks) videoTracks += track.kind == StreamKind::video;
    if (videoTracks > 1) decline("more than one video track");
    return movie;
}

// Walks the top-level boxes by header alone, reading ftyp and moov whole and stepping over every
// other box, mdat included, by its size.
Movie readBoxes(int fd, int64_t fileSize) {
    Movie movie;
    movie.fileSize = fileSize;
    // Not zeroed first: a moov is megabytes, and every byte of it is read into it.
    std::unique_ptr<unsigned char[]> moovBuffer;
    BytesView moov;
    int64_t at = 0;
    for (int n = 0; at < fileSize; ++n) {
        if (n == kTopBoxLimit) decline("more than 65,536 boxes at the top level");
        unsigned char head[16];
        // Fewer than 8 bytes left, or a failed read, ends the walk without a decline.
        if (fileSize - at < 8 || !readFully(fd, at, head, 8)) break;
        const uint32_t type = be32(head + 4);
        int64_t size = be32(head);
        int64_t header = 8;
        // A size of 1 means a 64-bit size follows the type; 0 means the box runs to the end of the
        // file.
        if (size == 1) {
            if (fileSize - at < 16 || !readFully(fd, at + 8, head + 8, 8)) break;
            const uint64_t wide = be64(head + 8);
            // A size beyond INT64_MAX becomes −1, which the size check below declines.
            size = wide > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(wide);
            header = 16;
        } else if (size == 0) {
            size = fileSize - at;
        }
        // Only the first box is tested: an empty Movie makes readMovie return none with `declined`
        // cleared rather than a reason.
        if (n == 0 && type != tagOf("ftyp") && type != tagOf("moov") && type != tagOf("mdat") &&
            type != tagOf("free") && type != tagOf("wide") && type != tagOf("skip"))
            return {};  // no MP4
        if (size < header) decline("a box of impossible size at byte " + std::to_string(at));
        // A box beyond the end (an mdat cut short) ends the walk; its samples are checked.
        const bool whole = size <= fileSize - at;
        switch (type) {
            case tagOf("ftyp"):
                if (size > kFtypLimit || !whole) decline("an ftyp box too large");
                movie.ftyp.resize(static_cast<size_t>(size));
                if (!readFully(fd, at, movie.ftyp.data(), movie.ftyp.size()))
                    decline("cannot read the ftyp box");
                break;
            case tagOf("moov"):
                if (!moov.empty()) decline("two moov boxes");
                if (!whole) decline("the moov box runs beyond the file's end");
                if (size > kMoovLimit) decline("a moov box above 512 MiB");
                // readMoov reads moov's children from byte 8, so a 16-byte header is refused here.
                if (header != 8) decline("a moov box with a 64-bit size");
                moovBuffer.reset(new unsigned char[static_cast<size_t>(size)]);
                moov = BytesView(moovBuffer.get(), static_cast<size_t>(size));
                if (!readFully(fd, at, moovBuffer.get(), moov.size()))
                    decline("cannot read the moov box");
                break;
            case tagOf("moof"):
            case tagOf("mfra"):
            case tagOf("sidx"):
                decline("a fragmented movie (" + tagText(type) + ")");
            default:
                break;
        }
        // A box cut short is the last one examined, since nothing after it can be located.
        if (!whole) break;
        at += size;
    }
    if (moov.empty()) decline("no moov box");
    // The major brand is ftyp's bytes 8 to 11; one whose first two characters are "qt" marks a
    // QuickTime container.
    if (movie.ftyp.size() >= 12 && be32(movie.ftyp.data() + 8) >> 16 == ('q' << 8 | 't'))
        movie.container = "mov";
    else
        movie.container = "mp4";
    return readMoov(moov, std::move(movie));
}

}  // namespace

// Three outcomes: a Movie; none with `declined` empty when the first box is not one an MP4 starts
// with; none with a reason when a check declines or memory for the tables runs out. A MediaError
// for a chunk beyond the file passes through.
std::optional<Movie> readMovie(int fd, int64_t fileSize, std::string& declined) {
    try {
        Movie movie = readBoxes(fd, fileSize);
        if (movie.tracks.empty()) {
            declined.clear();
            return std::nullopt;
        }
        return movie;
    } catch (const Decline& reason) {
        declined = reason.why;
    } catch (const std::bad_alloc&) {
        declined = "not enough memory for its sample tables";
    }
    return std::nullopt;
}

// The chunk holding sample i is the last whose first sample is at most i; chunks[0] starts at
// sample 0, so any i below the sample count finds one.
size_t Track::chunkOf(uint32_t i) const {
    const auto after = std::upper_bound(chunks.begin(), chunks.end(), i,
                                        [](uint32_t n, const Chunk& c) { return n < c.first; });
    return static_cast<size_t>(after - chunks.begin()) - 1;
}

int64_t Track::offset(uint32_t i) const {
    const size_t c = chunkOf(i);
    // Example: a chunk at byte 1000 whose first sample is 5, with samples 5 and 6 of 100 and 200
    // bytes, puts sample 7 at 1000 + 300 = 1300.
    return chunkOffset(c) + bytesBefore(i) - bytesBefore(chunks[c].first);
}

int64_t Track::wideChunkOffset(size_t chunk) const {
    // Finds the last change at or before the chunk; before any change the high bits are 0.
    // Example: with one change {chunk 1, high 1}, chunk 3 with low bits 0x10 lies at 0x100000010.
    const auto after =
        std::upper_bound(highChanges.begin(), highChanges.end(), chunk,
                         [](size_t c, const HighChange& change) { return c < change.chunk; });
    const uint32_t high = after == highChanges.begin() ? 0 : (after - 1)->high;
    return static_cast<int64_t>(high) << 32 | chunks[chunk].offsetLow;
}

int64_t Track::dts(uint32_t i) const {
    // Starts from the stored time at the multiple of 32 at or below i and adds the durations up to
    // i.
    if (!deltas.empty()) {
        int64_t at = dtsEvery32[i / 32];
        for (uint32_t k = i & ~31u; k < i; ++k) at += deltas[k];
        return at;
    }
    const TimeRun& run = timeRuns[runOf(i)];
    // Example: a run from sample 10 at decode time 9000 with duration 1024 gives sample 13 the
    // time 9000 + 3 × 1024 = 12072.
    return run.dts + static_cast<int64_t>(i - run.first) * run.delta;
}

// Returns the first sample, in chunk order, whose bytes end past fileSize, or none when all fit.
std::optional<uint32_t> Track::firstBeyond(int64_t fileSize) const {
    // A chunk's samples lie back to back: where the chunk ends within the file, they all do.
    const auto count = static_cast<uint32_t>(samples.size());
    for (size_t c = 0; c < chunks.size(); ++c) {
        const uint32_t first = chunks[c].first;
        const uint32_t next = c + 1 < chunks.size() ? chunks[c + 1].first : count;
        // Only a chunk whose end passes the file is scanned sample by sample.
        if (chunkOffset(c) + bytesBefore(next) - bytesBefore(first) <= fileSize) continue;
        for (uint32_t i = first; i < next; ++i)
            if (offset(i) + size(i) > fileSize) return i;
    }
    return std::nullopt;
}

// Used only while durations are kept as runs; the first run starts at sample 0, so the index never
// falls below 0.
size_t Track::runOf(uint32_t i) const {
    const auto after = std::upper_bound(timeRuns.begin(), timeRuns.end(), i,
                                        [](uint32_t n, const TimeRun& r) { return n < r.first; });
    return static_cast<size_t>(after - timeRuns.begin()) - 1;
}

int64_t Track::delta(uint32_t i) const {
    // The last sample, and any index past it, gets lastDelta, the duration of the last stts entry
    // that held samples.
    if (static_cast<size_t>(i) + 1 >= samples.size()) return lastDelta;
    if (!deltas.empty()) return deltas[i];
    return timeRuns[runOf(i)].delta;
}

bool Track::inFileOrder() const {
    // Within a chunk samples lie one after another; so the places rise wherever each chunk
    // starts at or after the last sample of the one before.
    if (chunks.empty()) return true;
    int64_t at = chunkOffset(0);
    int64_t before = bytesBefore(chunks[0].first);
    for (size_t c = 1; c < chunks.size(); ++c) {
        // `last` is the previous chunk's last sample, and at + lastBefore − before below is where
        // it starts.
        const uint32_t last = chunks[c].first - 1;
        const int64_t lastBefore = bytesBefore(last);
        const int64_t next = chunkOffset(c);
        // Example: chunk 0 at 1000 with samples of 100 and 200 bytes has its last sample at 1100,
        // so a chunk 1 at 1050 fails and one at 1100 passes.
        if (at + lastBefore - before > next) return false;
        at = next;
        // before becomes the bytes before the current chunk's first sample, matching `at` for the
        // next round.
        before = lastBefore + size(last);
    }
    return true;
}

}  // namespace splicor::media::mp4
