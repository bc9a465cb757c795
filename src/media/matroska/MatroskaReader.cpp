// The EBML walk: every element's header is read through one buffer by pread, payloads are
// skipped, and every size is checked against the file before it is used.
#include "media/matroska/MatroskaReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>

#include "media/PartWriter.h"
#include "media/ReadFully.h"
#include "media/matroska/Ebml.h"

namespace splicor::media::matroska {

namespace {

// Sentinel that headerAt writes into its size out-parameter when the size field holds the
// unknown-size value; callers compare that out-parameter against it, because the returned range
// then just ends at the file's end.
constexpr int64_t kUnknown = -1;
// A 128-bit integer, so that sums such as a cluster time plus a block timecode, and products such
// as codec delay times den, are formed without wrapping before ticks() bounds them.
__extension__ using Wide = __int128;
// Upper bound on the payload load() copies into memory for one header element; anything larger is
// declined rather than read.
constexpr size_t kMasterLimit = size_t{16} << 20;  // Tracks, Info: larger is no movie's header
// Times in nanoseconds up to 2^62 (146 years): any two of them, and a time and a duration, add
// and subtract within int64_t. A file whose times or durations go beyond is damaged.
constexpr int64_t kMostNanoseconds = int64_t{1} << 62;
// Element IDs beyond those Ebml.h provides; they are only ever compared against what readId
// returns.
constexpr uint32_t kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackType = 0x83, kCodecId = 0x86,
                   kDefaultDuration = 0x23E383, kContentEncodings = 0x6D80,
                   kTrackTimestampScale = 0x23314F, kCodecDelay = 0x56AA, kDocType = 0x4282,
                   kAttachedFile = 0x61A7, kBlockDuration = 0x9B, kReferenceBlock = 0xFB,
                   kEncryptedBlock = 0xAF, kSilentTracks = 0x5854, kPosition = 0xA7,
                   kPrevSize = 0xAB;

// Is this ID one of a Segment's children (where an unknown-size cluster ends)?
bool isTopLevel(uint32_t id) {
    // readCluster uses this only for clusters of unknown size: the first child with one of these
    // IDs ends the cluster, and the Segment walk resumes at it.
    switch (id) {
        case kSeekHead:
        case kInfo:
        case kTracks:
        case kCues:
        case kChapters:
        case kAttachments:
        case kTags:
        case kCluster:
        case kSegment:
        case kEbml:
            return true;
        default:
            return false;
    }
}

// Thrown for a file this reader will not handle; readSource catches it and returns nullopt with
// why copied out. MediaError, Stopped and refuse() are not caught there and reach the caller
// instead. The empty why from run's first checks marks a file that is not EBML at all.
struct Declined {
    std::string why;
};

// A window of the file read by pread; a position outside it reads the next window there.
class Window {
public:
    // The fd is borrowed, not owned; m_size is the file size taken once, and every bound check
    // below uses it rather than re-reading the file's length.
    Window(int fd, int64_t size) : m_fd(fd), m_size(size) {}

    int64_t size() const { return m_size; }

    // Whether the file starts with these 4 bytes, read alone: another container's file is turned
    // away without a window of it read.
    bool startsWith(uint32_t id) const {
        unsigned char head[4];
        return readFully(m_fd, 0, head, sizeof head) &&
               (uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 |
                head[3]) == id;
    }

    // n bytes from pos, or nullptr where the file ends sooner. n at most kSize.
    const unsigned char* at(int64_t pos, size_t n) {
        // A range outside the file, or one larger than the buffer, fails before anything is read.
        // A range already inside the current window is served from memory: with the window at byte
        // 1000 holding 262144 bytes, at(1200, 12) returns buffer + 200.
        if (pos < 0 || n > kSize || pos + static_cast<int64_t>(n) > m_size) return nullptr;
        // The refill starts the window at pos itself, so any n up to kSize fits once the line
        // above has shown that the file holds it.
        if (pos < m_start || pos + static_cast<int64_t>(n) > m_start + m_length) fill(pos);
        return m_buffer.get() + (pos - m_start);
    }

    // Copies n bytes into fresh storage for the caller to keep; it is bounded by the file's size
    // only, not by kSize, so load() caps what it asks for.
    Bytes read(int64_t pos, int64_t n) {
        if (pos < 0 || n < 0 || pos + n > m_size) throw Declined{"an element ends beyond the file"};
        Bytes out(static_cast<size_t>(n));
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t got = ::pread(m_fd, out.data() + done, out.size() - done,
                                        pos + static_cast<int64_t>(done));
            // Interrupted reads are retried; any other error is a MediaError, and a zero-byte read
            // means the file is shorter than the size taken at the start.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw MediaError(std::string("cannot read: ") + std::strerror(errno));
            if (got == 0) throw Declined{"the file ended while it was read"};
            done += static_cast<size_t>(got);
        }
        return out;
    }

    // 256 KiB: the most one at() call may ask for; readBlock asks for at most 4096 bytes and
    // headerAt for at most 12.
    static constexpr size_t kSize = size_t{256} << 10;

private:
    void fill(int64_t pos) {
        // Not zeroed: pread fills what is read, and only that is looked at.
        if (!m_buffer) m_buffer.reset(new unsigned char[kSize]);
        // Clipped to the file's end, so a window near the end holds fewer than kSize bytes; at()
        // has already checked that the requested bytes lie within it.
        const size_t want = static_cast<size_t>(std::min<int64_t>(kSize, m_size - pos));
        size_t done = 0;
        while (done < want) {
            const ssize_t got = ::pread(m_fd, m_buffer.get() + done, want - done,
                                        pos + static_cast<int64_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw MediaError(std::string("cannot read: ") + std::strerror(errno));
            if (got == 0) throw Declined{"the file ended while it was read"};
            done += static_cast<size_t>(got);
        }
        // The window's position is recorded only after the whole read succeeds.
        m_start = pos;
        m_length = static_cast<int64_t>(done);
    }

    int m_fd;
    int64_t m_size;
    std::unique_ptr<unsigned char[]> m_buffer;
    int64_t m_start = 0;
    int64_t m_length = 0;
};

// An element's header at pos: ID and size; none where the file ends within it.
std::optional<ElementRange> headerAt(Window& window, int64_t pos, int64_t& size) {
    // At most 12 bytes are looked at: a 4-byte ID and an 8-byte size, the longest readEbmlHeader
    // lets through.
    if (pos < 0 || pos >= window.size()) return std::nullopt;
    const unsigned char* p =
        window.at(pos, static_cast<size_t>(std::min<int64_t>(12, window.size() - pos)));
    if (!p) return std::nullopt;
    // Near the file's end fewer than 12 bytes remain; readId or readSize then fail on a cut
    // header, and the result is nullopt rather than an exception.
    const size_t avail = static_cast<size_t>(std::min<int64_t>(12, window.size() - pos));
    Span span{p, avail};
    size_t used = 0;
    const std::optional<uint32_t> id = readId(span, used);
    if (!id) return std::nullopt;
    size_t sizeBytes = 0;
    const std::optional<uint64_t> value = readSize(span.from(used), sizeBytes);
    if (!value) return std::nullopt;
    ElementRange range;
    range.id = *id;
    range.start = pos;
    range.data = pos + static_cast<int64_t>(used + sizeBytes);
    // An unknown size gets a range running to the file's end, with kUnknown in the out-parameter,
    // so each caller decides for itself what ends the element.
    if (*value == kUnknownSize) {
        size = kUnknown;
        range.end = window.size();
    } else {
        // A size beyond the whole file is declined here, which keeps data + size within int64_t;
        // range.end can still pass the file's end, and callers check that.
        if (*value > static_cast<uint64_t>(window.size()))
            throw Declined{"truncated: an element is larger than the file"};
        size = static_cast<int64_t>(*value);
        range.end = range.data + size;
    }
    return range;
}

// The children of an element held in memory.
template <typename Visit>
void children(Span body, Visit visit) {
    // Each child must fit in what is left of the body, and an unknown size is declined because a
    // body in memory has a known end. visit receives the ID, the payload and the child's offset
    // within the body.
    size_t at = 0;
    while (at < body.size) {
        size_t used = 0;
        const Span rest = body.from(at);
        const std::optional<uint32_t> id = readId(rest, used);
        size_t sizeBytes = 0;
        const std::optional<uint64_t> size =
            id ? readSize(rest.from(used), sizeBytes) : std::nullopt;
        if (!size || *size == kUnknownSize || *size > rest.size - used - sizeBytes)
            throw Declined{"a header element is damaged"};
        const Span data = rest.from(used + sizeBytes).first(static_cast<size_t>(*size));
        visit(*id, data, at);
        at += used + sizeBytes + static_cast<size_t>(*size);
    }
}

// Only TrackType values mapped here are taken; anything else becomes other, which readTracks
// declines.
StreamKind kindOfTrackType(uint64_t type) {
    switch (type) {
        case 1:
            return StreamKind::video;
        case 2:
            return StreamKind::audio;
        case 0x11:
            return StreamKind::subtitle;
        default:
            return StreamKind::other;
    }
}

// The rational av_reduce would give for num/den with terms up to `most` (libavformat's frame
// rate from DefaultDuration), by the continued fraction's convergents and the last semiconvergent.
std::pair<int64_t, int64_t> reduced(int64_t num, int64_t den, int64_t most) {
    // Examples: 1000000000/40000000 (DefaultDuration of 25 fps) divides by the gcd 40000000 to
    // 25/1, within the bound, and returns at once. Only fractions whose reduced terms exceed most
    // go through the continued-fraction loop.
    const int64_t g = std::gcd(num, den);
    // The gcd is zero only when both inputs are zero, and dividing is then skipped.
    if (g) num /= g, den /= g;
    if (num <= most && den <= most) return {num, den};
    int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    while (den) {
        const int64_t x = num / den;
        const int64_t next = num - den * x;
        const int64_t p2 = x * p1 + p0, q2 = x * q1 + q0;
        // The next convergent would break the bound: y is the largest multiplier that keeps both
        // terms within most, giving the best semiconvergent.
        if (p2 > most || q2 > most) {
            int64_t y = x;
            if (p1) y = (most - p0) / p1;
            if (q1) y = std::min(y, (most - q0) / q1);
            // The semiconvergent is returned only when this test holds; otherwise the break leaves
            // the previous convergent p1/q1 as the answer.
            if (den * (2 * y * q1 + q0) > num * q1) return {y * p1 + p0, y * q1 + q0};
            break;
        }
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
        num = den;
        den = next;
    }
    return {p1, q1};
}

// Walks the file once, front to back, building m_source; run() is the only entry point and is
// called once per Walk.
class Walk {
public:
    Walk(int fd, int64_t size, const std::stop_token& stop, const MediaProgress& progress,
         const PacketVisitor& visit, const FramesExpected& expect)
        : m_window(fd, size), m_stop(stop), m_progress(progress), m_visit(visit), m_expect(expect) {
        m_source.fileSize = size;
    }

    Source run() {
        // The 4-byte check comes first, so a file of another container is declined with an empty
        // reason before a window of it is read.
        if (!m_window.startsWith(kEbml)) throw Declined{""};
        int64_t size = 0;
        const std::optional<ElementRange> ebml = headerAt(m_window, 0, size);
        if (!ebml || ebml->id != kEbml || size == kUnknown) throw Declined{""};
        m_source.ebmlHeader = *ebml;
        readEbmlHeader(*ebml);
        int64_t pos = ebml->end;
        std::optional<ElementRange> segment;
        // Void elements between the EBML header and the Segment are skipped; the loop also leaves
        // size holding the Segment's own size.
        while ((segment = headerAt(m_window, pos, size)) && segment->id == kVoid)
            pos = segment->end;
        if (!segment) throw Declined{"truncated: nothing follows the EBML header"};
        if (segment->id != kSegment) throw Declined{"no Segment follows the EBML header"};
        m_source.segment = *segment;
        // headerAt only bounded the size by the file's size, so the Segment's end can still lie
        // past the last byte.
        if (segment->end > m_window.size())
            throw Declined{"truncated: the Segment ends beyond the file"};
        walkSegment(size == kUnknown);
        finish();
        return std::move(m_source);
    }

private:
    Bytes load(const ElementRange& range) {
        if (range.end - range.data > static_cast<int64_t>(kMasterLimit))
            throw Declined{"a header element is larger than 16 MiB"};
        return m_window.read(range.data, range.end - range.data);
    }

    void readEbmlHeader(const ElementRange& range) {
        const Bytes body = load(range);
        std::string docType;
        children(Span{body.data(), body.size()}, [&](uint32_t id, Span data, size_t) {
            if (id == kDocType) docType = data.text();
            // Two values of the EBML header are held to 4 and 8; anything larger could not be read
            // by headerAt's 12-byte look.
            if ((id == 0x42F2 && data.uint() > 4) || (id == 0x42F3 && data.uint() > 8))
                throw Declined{"IDs or sizes longer than this reader takes"};
        });
        // A missing DocType leaves the string empty and is declined here like any other document
        // type.
        if (docType != "matroska" && docType != "webm")
            throw Declined{"the EBML document is no Matroska (" + docType + ")"};
    }

    void walkSegment(bool unknownSize) {
        int64_t pos = m_source.segment.data;
        const int64_t end = m_source.segment.end;
        int64_t size = 0;
        // Each pass handles one child of the Segment; a Cluster returns its own next position,
        // every other element ends at its range's end.
        while (pos < end) {
            // Stopping is checked once per top-level element, clusters included, so a single
            // cluster is always read to its end.
            if (m_stop.stop_requested()) throw Stopped();
            if (m_progress) {
                // Progress is by bytes: at byte 50 MiB of a 200 MiB file it is 25, and the
                // callback runs only when the percentage changes.
                const int percent =
                    static_cast<int>(pos * 100 / std::max<int64_t>(1, m_window.size()));
                if (percent != m_percent) m_progress(m_percent = percent);
            }
            const std::optional<ElementRange> element = headerAt(m_window, pos, size);
            if (!element) {
                // In a Segment of unknown size a header cut off by the file's end simply ends the
                // walk.
                if (unknownSize) break;  // a live recording's last bytes
                throw Declined{"truncated: an element header at byte " + std::to_string(pos)};
            }
            if (element->id == kCluster) {
                // Called before the first cluster only, once Info and Tracks ahead of it have been
                // read.
                if (!m_clusterSeen) tellFramesExpected();
                // For a cluster of unknown size, readCluster returns where its children stopped,
                // which is where the next top-level element begins.
                pos = readCluster(*element, size == kUnknown);
                continue;
            }
            // In a Segment of unknown size, a new Segment or EBML header starts another document
            // and ends this one.
            if (unknownSize && (element->id == kSegment || element->id == kEbml)) break;
            // Only clusters may have an unknown size; every other element must have a known end.
            if (size == kUnknown) throw Declined{"a header element of unknown size"};
            if (element->end > m_window.size())
                throw Declined{"truncated: an element ends beyond the file"};
            if (element->end > end) throw Declined{"an element ends beyond its Segment"};
            if (element->id == kVoid || element->id == kCrc32) {
                pos = element->end;
                continue;
            }
            // Every element kept, SeekHead and Cues included, is recorded in file order; Void and
            // CRC-32 elements are not.
            m_source.topLevel.push_back(*element);
            switch (element->id) {
                case kInfo:
                    keepOnce(m_source.info, *element), readInfo(*element);
                    break;
                case kTracks:
                    keepOnce(m_source.tracks, *element), readTracks(*element);
                    break;
                case kChapters:
                    keepOnce(m_source.chapters, *element);
                    m_source.chaptersBody = load(*element);
                    break;
                case kAttachments:
                    keepOnce(m_source.attachments, *element), readAttachments(*element);
                    break;
                case kTags:
                    keepOnce(m_source.tags, *element);
                    m_source.tagsBody = load(*element);
                    break;
                case kSeekHead:
                case kCues:
                    break;
                default:
                    // Any other ID in the Segment makes the whole file declined.
                    throw Declined{"an element this reader does not know in the Segment"};
            }
            pos = element->end;
        }
        // The Segment of unknown size is given the end the walk actually reached.
        if (unknownSize) m_source.segment.end = pos;
    }

    // A slot whose id is still 0 has not been filled; a second element of the same kind is
    // declined.
    static void keepOnce(ElementRange& slot, const ElementRange& element) {
        if (slot.id != 0) throw Declined{"a header element appears twice"};
        slot = element;
    }

    void readInfo(const ElementRange& range) {
        // The loaded body is kept in m_source, and the reference reads it back from there.
        const Bytes& body = m_source.infoBody = load(range);
        children(Span{body.data(), body.size()}, [&](uint32_t id, Span data, size_t) {
            if (id == kTimestampScale) m_source.timestampScale = data.uint();
            if (id == kDuration) m_source.duration = data.real();
        });
        // Up to one second per tick is taken; zero is declined, which also guards the division in
        // mostTicks().
        if (m_source.timestampScale == 0 || m_source.timestampScale > 1000000000)
            throw Declined{"a TimestampScale this reader does not take"};
        // A NaN Duration is none, as one of 0 or below: the reading leaves it out.
        if (m_source.duration * static_cast<double>(m_source.timestampScale) >
            static_cast<double>(kMostNanoseconds))
            refuse("the Info's Duration");
    }

    // The most ticks of TimestampScale a time or a duration may have.
    int64_t mostTicks() const {
        // With a TimestampScale of 1000000 (1 ms ticks) this is 2^62 / 10^6 = 4611686018427 ticks.
        return kMostNanoseconds / static_cast<int64_t>(m_source.timestampScale);
    }

    // A time or duration beyond what any movie has: the file is damaged, and libavformat would
    // read it into timestamps that overflow. Refused rather than declined.
    [[noreturn]] static void refuse(const std::string& what) {
        // A MediaError, not a Declined: readSource lets it through, so the file is reported as
        // damaged rather than handed on.
        throw MediaError("a damaged file: " + what + " lies beyond 2^62 nanoseconds (146 years)");
    }

    // ticks, checked: within ±mostTicks().
    int64_t ticks(Wide value, const char* what, int64_t at) const {
        // The value arrives as Wide, so it is bounded before the narrowing cast and cannot have
        // wrapped on the way.
        if (value > mostTicks() || value < -mostTicks())
            refuse(std::string(what) + " at byte " + std::to_string(at));
        return static_cast<int64_t>(value);
    }

    void readTracks(const ElementRange& range) {
        if (!m_clusterSeen && !m_source.trackList.empty()) throw Declined{"two Tracks elements"};
        const Bytes body = load(range);
        children(Span{body.data(), body.size()}, [&](uint32_t id, Span entry, size_t) {
            // Children of Tracks other than TrackEntry are ignored.
            if (id != kTrackEntry) return;
            Track track;
            uint64_t type = 0;
            std::string codecId;
            uint64_t codecDelay = 0;
            children(entry, [&](uint32_t child, Span data, size_t) {
                switch (child) {
                    case kTrackNumber:
                        track.number = data.uint();
                        break;
                    case kTrackType:
                        type = data.uint();
                        break;
                    case kCodecId:
                        codecId = data.text();
                        break;
                    case kDefaultDuration:
                        track.defaultDuration = data.uint();
                        break;
                    case kCodecDelay:
                        codecDelay = data.uint();
                        break;
                    // Any track with ContentEncodings makes the whole file declined.
                    case kContentEncodings:
                        throw Declined{
                            "a track with content encodings (compression or encryption)"};
                    case kTrackTimestampScale:
                        // Only a scale of exactly 1.0 is accepted; every track's times then use
                        // the Segment's TimestampScale.
                        if (data.real() != 1.0)
                            throw Declined{"a TrackTimestampScale other than 1"};
                        break;
                    default:
                        break;
                }
            });
            // Both values are bounded before they enter the arithmetic below and in readBlock.
            if (track.defaultDuration > static_cast<uint64_t>(kMostNanoseconds))
                refuse("track " + std::to_string(track.number) + "'s DefaultDuration");
            if (codecDelay > static_cast<uint64_t>(kMostNanoseconds))
                refuse("track " + std::to_string(track.number) + "'s CodecDelay");
            track.kind = kindOfTrackType(type);
            // True for every codec but TrueHD; readBlock uses it to mark every frame of such audio
            // as key.
            track.intraOnly = codecId != "A_TRUEHD";
            // Track number 0 is declined along with unknown types; blocks are matched to tracks by
            // number.
            if (track.kind == StreamKind::other || track.number == 0)
                throw Declined{"a track of a type this reader does not take"};
            MediaStream stream;
            stream.kind = track.kind;
            // An empty name is what codecName returns for a codec not in its table, and it
            // declines the file.
            stream.codecName = codecName(codecId);
            if (stream.codecName.empty())
                throw Declined{"the codec " + codecId + " of track " +
                               std::to_string(track.number)};
            // Every track gets the same time base: TimestampScale over 10^9, reduced.
            const auto [num, den] = timeBase();
            stream.timeBaseNum = static_cast<int32_t>(num);
            stream.timeBaseDen = static_cast<int32_t>(den);
            for (const Track& other : m_source.trackList)
                if (other.number == track.number) throw Declined{"two tracks with one number"};
            // The stream index equals the track's position, because attachment streams are
            // appended only later, in finish().
            track.stream = static_cast<int32_t>(m_source.index.streams.size());
            m_source.index.streams.push_back(stream);
            // libavformat takes the codec's delay off every timestamp, in the stream's time base.
            m_codecDelay.push_back(static_cast<int64_t>(
                (static_cast<Wide>(codecDelay) * den * 2 + static_cast<Wide>(num) * 1000000000) /
                (static_cast<Wide>(num) * 2000000000)));
            track.codecDelay = m_codecDelay.back();
            // At most 128 tracks, because the track index has to fit in the low 7 bits of
            // Block::trackAndKey.
            if (m_source.trackList.size() >= 0x80) throw Declined{"more than 128 tracks"};
            m_source.trackList.push_back(track);
        });
        // A Tracks element without any TrackEntry is declined.
        if (m_source.trackList.empty()) throw Declined{"no tracks"};
    }

    // With TimestampScale 1000000: the gcd with 10^9 is 10^6, giving {1, 1000}.
    std::pair<int64_t, int64_t> timeBase() const {
        const int64_t num = static_cast<int64_t>(m_source.timestampScale);
        const int64_t den = 1000000000;
        const int64_t g = std::gcd(num, den);
        return {num / g, den / g};
    }

    // Attachments are only counted here; finish() turns the count into streams.
    void readAttachments(const ElementRange& range) {
        const Bytes body = load(range);
        children(Span{body.data(), body.size()}, [&](uint32_t id, Span, size_t) {
            if (id == kAttachedFile) ++m_attachedFiles;
        });
    }

    // Reads the cluster's children; returns where the next top-level element starts.
    int64_t readCluster(ElementRange range, bool unknownSize) {
        // Blocks are matched to tracks by number, so a cluster that comes before any Tracks is
        // declined.
        if (m_source.trackList.empty()) throw Declined{"a Cluster before the Tracks"};
        m_clusterSeen = true;
        if (!unknownSize && range.end > m_window.size())
            throw Declined{"truncated: a cluster ends beyond the file"};
        Cluster cluster;
        cluster.range = range;
        // The index of the cluster's first entry in blocks; these indices never decrease from one
        // cluster to the next, which clusterOf relies on.
        cluster.firstBlock = static_cast<uint32_t>(m_source.blocks.size());
        bool timestampSeen = false;
        int64_t pos = range.data;
        int64_t size = 0;
        while (pos < range.end) {
            const std::optional<ElementRange> child = headerAt(m_window, pos, size);
            if (!child) {
                if (unknownSize) break;
                throw Declined{"truncated: a block header at byte " + std::to_string(pos)};
            }
            // A top-level ID inside a cluster of unknown size starts the next Segment child and
            // ends this cluster.
            if (unknownSize && isTopLevel(child->id)) break;
            if (size == kUnknown) throw Declined{"a block of unknown size"};
            if (child->end > range.end) {
                // For a cluster of unknown size range.end is the file's end, so this is a last
                // block cut off by the file's end, and the cluster stops before it.
                if (unknownSize && child->end > m_window.size()) break;  // cut off while recording
                throw Declined{"truncated: a block ends beyond its cluster"};
            }
            switch (child->id) {
                case kTimestamp: {
                    // At most one Timestamp per cluster, and it must come before the first block;
                    // m_blocksInCluster is reset at the end of each cluster.
                    if (timestampSeen || m_blocksInCluster)
                        throw Declined{"a cluster's Timestamp after its blocks"};
                    const unsigned char* p = m_window.at(child->data, static_cast<size_t>(size));
                    // At most 8 bytes; at() returns nullptr when the file ends inside the value.
                    if (!p || size > 8) throw Declined{"a damaged cluster Timestamp"};
                    const uint64_t timestamp = Span{p, static_cast<size_t>(size)}.uint();
                    if (timestamp > static_cast<uint64_t>(mostTicks()))
                        refuse("the Timestamp of the cluster at byte " +
                               std::to_string(range.start));
                    cluster.timestamp = static_cast<int64_t>(timestamp);
                    timestampSeen = true;
                    break;
                }
                case kSimpleBlock:
                case kBlockGroup:
                    if (!timestampSeen) throw Declined{"a block before its cluster's Timestamp"};
                    readBlock(*child, range.start, cluster.timestamp);
                    break;
                case kEncryptedBlock:
                    throw Declined{"encrypted blocks"};
                case kVoid:
                case kCrc32:
                case kPosition:
                case kPrevSize:
                case kSilentTracks:
                    break;
                default:
                    throw Declined{"an element this reader does not know in a cluster"};
            }
            pos = child->end;
        }
        // A cluster of unknown size is shrunk to what was read, and that end is both what the
        // cluster records and what walkSegment continues from.
        if (unknownSize) range.end = pos;
        cluster.range = range;
        m_blocksInCluster = 0;
        m_source.clusters.push_back(cluster);
        return range.end;
    }

    // Records one compact Block entry per SimpleBlock or BlockGroup, then hands over or stores one
    // packet per lace.
    void readBlock(const ElementRange& element, int64_t clusterStart, int64_t clusterTime) {
        ++m_blocksInCluster;
        ElementRange block = element;
        bool references = false;
        std::optional<uint64_t> blockDuration;
        if (element.id == kBlockGroup) {
            // id 0 marks that the group's Block has not been found yet; the check after the loop
            // relies on it.
            block.id = 0;
            int64_t pos = element.data, size = 0;
            while (pos < element.end) {
                const std::optional<ElementRange> child = headerAt(m_window, pos, size);
                if (!child || size == kUnknown || child->end > element.end)
                    throw Declined{"a damaged BlockGroup"};
                if (child->id == kBlock) block = *child;
                if (child->id == kReferenceBlock) references = true;
                if (child->id == kBlockDuration) {
                    const unsigned char* p = m_window.at(child->data, static_cast<size_t>(size));
                    if (!p || size > 8) throw Declined{"a damaged BlockDuration"};
                    blockDuration = Span{p, static_cast<size_t>(size)}.uint();
                }
                pos = child->end;
            }
            if (block.id != kBlock) throw Declined{"a BlockGroup without its Block"};
        }
        const int64_t bodySize = block.end - block.data;
        // Only the first 4096 bytes or fewer are looked at: the track number, timecode, flags and
        // any lacing header all have to fit in them.
        const size_t look = static_cast<size_t>(std::min<int64_t>(bodySize, 4096));
        const unsigned char* p = m_window.at(block.data, look);
        if (!p) throw Declined{"truncated: a block"};
        Span body{p, look};
        size_t used = 0;
        const std::optional<uint64_t> number = readSize(body, used);
        // After the track number, 2 timecode bytes and 1 flags byte must fit in what was read.
        if (!number || used + 3 > look) throw Declined{"a damaged block header"};
        uint32_t track = UINT32_MAX;
        for (size_t t = 0; t < m_source.trackList.size(); ++t)
            if (m_source.trackList[t].number == *number) track = static_cast<uint32_t>(t);
        if (track == UINT32_MAX) throw Declined{"a block of a track that is not listed"};
        // A big-endian signed offset from the cluster's Timestamp: bytes FF F6 give -10 ticks.
        const int16_t timecode = static_cast<int16_t>((p[used] << 8) | p[used + 1]);
        const unsigned flags = p[used + 2];
        // The distance from the element's first byte (SimpleBlock or BlockGroup) to the timecode
        // bytes, which the check below holds within a uint8_t.
        const int32_t timecodeAt =
            static_cast<int32_t>(block.data - element.start + static_cast<int64_t>(used));
        used += 3;
        std::vector<int64_t> laces = laceSizes(body, used, bodySize, flags);

        const Track& info = m_source.trackList[track];
        // The compact block's limits; past them libavformat reads the file.
        if (element.end - element.start > UINT32_MAX) throw Declined{"a block of 4 GiB or more"};
        if (timecodeAt > UINT8_MAX) throw Declined{"a BlockGroup whose Block lies far into it"};
        if (element.start - clusterStart > UINT32_MAX) throw Declined{"a cluster of 4 GiB or more"};
        if (m_source.blocks.size() >= UINT32_MAX)
            throw Declined{"more blocks than this reader takes"};
        Block entry;
        entry.offset = static_cast<uint32_t>(element.start - clusterStart);
        entry.size = static_cast<uint32_t>(element.end - element.start);
        entry.timecodeAt = static_cast<uint8_t>(timecodeAt);
        entry.timecode = timecode;
        // A block's time is its cluster's time plus the timecode, bounded by ticks().
        const int64_t time = ticks(Wide{clusterTime} + timecode, "a block's time", element.start);
        // A SimpleBlock is key when its flags' top bit is set; a BlockGroup is key when it has no
        // ReferenceBlock.
        bool key = element.id == kSimpleBlock ? (flags & 0x80) != 0 : !references;
        if (info.kind == StreamKind::subtitle) {
            // Overlapping subtitles are no key frames to libavformat.
            int64_t& end = m_subtitleEnd[track];
            // A subtitle that starts before an earlier one on its track has ended is not key; each
            // track's end starts at 0, the map's default.
            if (time < end) key = false;
        }
        // Audio of an intra-only codec: every frame is a key frame to libavformat.
        if (info.kind == StreamKind::audio && info.intraOnly) key = true;
        // The low 7 bits hold the track index, the high bit the key flag.
        entry.trackAndKey = static_cast<uint8_t>(track | (key ? 0x80u : 0));
        if (info.kind == StreamKind::video) {
            // Video must carry one frame per block; videoBlocks records the index of each video
            // block in blocks.
            if (laces.size() != 1) throw Declined{"laced video"};
            m_source.videoBlocks.push_back(static_cast<uint32_t>(m_source.blocks.size()));
        }
        m_source.blocks.push_back(entry);

        // A nonzero BlockDuration wins; otherwise DefaultDuration in nanoseconds times the lace
        // count is turned into ticks: 20000000 ns times 4 laces at a scale of 1000000 gives 80
        // ticks.
        Wide duration = blockDuration.value_or(0);
        if (duration == 0 && info.defaultDuration > 0)
            duration = Wide{info.defaultDuration} * laces.size() / m_source.timestampScale;
        // Its end bounds the laces' times, and the duration with it.
        ticks(time + duration, "a block's end", element.start);
        if (info.kind == StreamKind::subtitle) {
            int64_t& end = m_subtitleEnd[track];
            // The track's end only moves forward, so a short subtitle inside a longer one leaves
            // the longer end in place.
            end = std::max(end, time + static_cast<int64_t>(duration));
        }
        // Laced frames' times come from the block's duration. Without one (Vorbis, as mkvmerge
        // laces it) the first has the block's time and the others none, where libavformat asks
        // the codec's parser for theirs: parts take whole blocks, by the block's time.
        int64_t pts = ticks(Wide{time} - m_codecDelay[track], "a block's time less the codec delay",
                            element.start);
        const int64_t count = static_cast<int64_t>(laces.size());
        for (int64_t n = 0; n < count; ++n) {
            // Each lace gets its share by integer division, so the shares add up to the whole: a
            // duration of 10 over 3 laces gives 3, 3 and 4.
            const auto laceDuration =
                static_cast<int64_t>(duration * (n + 1) / count - duration * n / count);
            const int64_t laceSize = laces[static_cast<size_t>(n)];
            if (laceSize > INT32_MAX)
                throw MediaError("a frame of " + std::to_string(laceSize) + " bytes at byte " +
                                 std::to_string(block.data) +
                                 ": 2 GiB or more, which no packet holds");
            MediaPacket packet;
            packet.stream = info.stream;
            packet.position = block.data;
            packet.size = static_cast<int32_t>(laceSize);
            // Only the first lace is key, except for intra-only audio where every lace is; either
            // way only in a key block.
            packet.key = (n == 0 || (info.kind == StreamKind::audio && info.intraOnly)) && key;
            packet.pts = pts;
            // A B-frame stream's dts is libavformat's guess from its reordering, which this
            // reader leaves as the pts (nothing downstream uses it).
            packet.dts = pts;
            packet.duration = laceDuration;
            // Video packets are numbered in file order, which finish() reports as the frame count.
            if (info.kind == StreamKind::video) packet.frame = m_frames++;
            // When a visitor is given, packets go to it and are not kept in the index.
            if (m_visit)
                m_visit(packet, info.kind);
            else
                m_source.index.packets.push_back(packet);
            // After a lace with no duration the later laces get kNoTimestamp, and once there pts
            // stays there.
            if (pts != kNoTimestamp) pts = laceDuration ? pts + laceDuration : kNoTimestamp;
        }
    }

    // The frames' sizes of a block: one, or those of its lacing. `used`: the header's bytes so far.
    static std::vector<int64_t> laceSizes(Span body, size_t used, int64_t bodySize,
                                          unsigned flags) {
        // Bits 1 and 2 of the flags: 0 no lacing, 1 Xiph, 2 fixed, 3 EBML.
        const unsigned lacing = (flags >> 1) & 3;
        if (lacing == 0) {
            // Without lacing the one frame is everything after the block's header.
            if (bodySize - static_cast<int64_t>(used) < 0) throw Declined{"a damaged block"};
            return {bodySize - static_cast<int64_t>(used)};
        }
        if (used >= body.size) throw Declined{"a damaged lacing header"};
        // The stored byte is the lace count less one, so 0 still means one frame.
        const size_t count = static_cast<size_t>(body.data[used++]) + 1;
        std::vector<int64_t> sizes(count, 0);
        int64_t listed = 0;
        if (lacing == 1) {  // Xiph
            // Each Xiph size but the last is a run of bytes added together, ended by a byte below
            // 255: 255, 255, 10 gives 520.
            for (size_t i = 0; i + 1 < count; ++i) {
                unsigned byte = 255;
                while (byte == 255) {
                    // The run may only continue within the bytes read for the block, at most 4096.
                    if (used >= body.size) throw Declined{"a lacing header longer than 4 KiB"};
                    byte = body.data[used++];
                    sizes[i] += byte;
                }
                listed += sizes[i];
            }
        } else if (lacing == 3) {  // EBML
            size_t n = 0;
            // The first size is stored plainly; those after it are signed differences from the
            // previous size.
            const std::optional<uint64_t> first = readSize(body.from(used), n);
            if (!first || *first == kUnknownSize) throw Declined{"a damaged lacing header"};
            used += n;
            sizes[0] = static_cast<int64_t>(*first);
            listed = sizes[0];
            for (size_t i = 1; i + 1 < count; ++i) {
                const std::optional<uint64_t> raw = readSize(body.from(used), n);
                if (!raw || *raw == kUnknownSize) throw Declined{"a damaged lacing header"};
                used += n;
                // An n-byte difference is stored with a bias of 2^(7n-1) - 1: for n = 1 the bias
                // is 63, so a stored 60 means 3 less than the previous size.
                const int64_t bias = (int64_t{1} << (7 * n - 1)) - 1;
                // Each size at most the block's, the sum checked: no lace adds up beyond it.
                sizes[i] = sizes[i - 1] + static_cast<int64_t>(*raw) - bias;
                if (sizes[i] < 0 || sizes[i] > bodySize ||
                    __builtin_add_overflow(listed, sizes[i], &listed))
                    throw Declined{"a damaged lacing header"};
            }
        }
        // The bytes left after the header, to be shared out among the laces.
        const int64_t rest = bodySize - static_cast<int64_t>(used);
        if (lacing == 2) {  // fixed
            // Fixed lacing splits what is left evenly and must divide exactly: 300 bytes over 3
            // laces gives 100 each.
            if (rest < 0 || rest % static_cast<int64_t>(count) != 0)
                throw Declined{"a damaged fixed lacing"};
            std::fill(sizes.begin(), sizes.end(), rest / static_cast<int64_t>(count));
            return sizes;
        }
        // The last lace takes whatever the listed sizes leave over, and a negative remainder is
        // declined.
        if (rest - listed < 0) throw Declined{"a lacing larger than its block"};
        sizes.back() = rest - listed;
        return sizes;
    }

    // Frames of the first video track that has a DefaultDuration, estimated from the Info's
    // Duration: 60000 ticks at a scale of 1000000 is 60 s, and with a DefaultDuration of 40000000
    // ns that gives 1500 frames.
    void tellFramesExpected() const {
        if (!m_expect || m_source.duration <= 0) return;
        for (const Track& track : m_source.trackList) {
            if (track.kind != StreamKind::video || track.defaultDuration == 0) continue;
            const long double frames = static_cast<long double>(m_source.duration) *
                                       m_source.timestampScale / track.defaultDuration;
            // A block takes more than 8 bytes: more frames than that is no promise to keep.
            if (frames >= 1 && frames < m_window.size() / 8.0L)
                m_expect(static_cast<uint64_t>(frames));
            // Only the first such track is considered, whether or not its estimate was passed on.
            return;
        }
    }

    // Completes the index after the walk: attachment streams after the tracks, exactly one video
    // track required, then the frame count, frame rate, duration and extra bytes per part.
    void finish() {
        MediaIndex& index = m_source.index;
        index.container = "matroska";
        // Attachments are streams to libavformat, after the tracks; they carry no packets.
        for (int i = 0; i < m_attachedFiles; ++i)
            index.streams.push_back(MediaStream{StreamKind::other, "", 1, 90000});
        int32_t video = -1;
        for (size_t t = 0; t < m_source.trackList.size(); ++t)
            if (m_source.trackList[t].kind == StreamKind::video) {
                // A second video track declines the file; the check below declines one with none.
                if (video >= 0) throw Declined{"more than one video track"};
                video = static_cast<int32_t>(t);
            }
        m_source.videoTrack = video;
        if (video < 0) throw Declined{"no video track"};
        const Track& track = m_source.trackList[static_cast<size_t>(video)];
        index.videoStream = track.stream;
        index.videoFrameCount = m_frames;  // numbered in file order
        if (track.defaultDuration > 0) {
            // Frame rate is 10^9 over DefaultDuration, reduced to terms of at most 30000: 40000000
            // ns gives 25/1, a rate of 25.
            const auto [num, den] =
                reduced(1000000000, static_cast<int64_t>(track.defaultDuration), 30000);
            if (num > 0 && den > 0) index.frameRate = static_cast<long double>(num) / den;
        }
        // Duration is truncated to whole microseconds, then given in seconds: 60000.5 ticks at a
        // scale of 1000000 is 60000500000 ns, 60000500 µs, 60.0005 s.
        if (m_source.duration > 0)
            index.durationSeconds =
                static_cast<long double>(static_cast<int64_t>(
                    m_source.duration * static_cast<double>(m_source.timestampScale) / 1000)) /
                1e6L;
        // Chapters, attachments and tags go into every part.
        for (const ElementRange* range :
             {&m_source.chapters, &m_source.attachments, &m_source.tags})
            if (range->id) index.extraBytesPerPart += range->end - range->start;
    }

    Window m_window;
    // These are held by reference, so the arguments must outlive the Walk; readSource uses it only
    // within one expression.
    const std::stop_token& m_stop;
    const MediaProgress& m_progress;
    const PacketVisitor& m_visit;
    const FramesExpected& m_expect;
    int64_t m_frames = 0;
    int m_percent = -1;
    Source m_source;
    // Codec delays in stream ticks, indexed like trackList.
    std::vector<int64_t> m_codecDelay;
    // The latest subtitle end seen for each track, keyed by track index.
    std::map<uint32_t, int64_t> m_subtitleEnd;
    int m_attachedFiles = 0;
    // Blocks seen in the current cluster; readCluster resets it when each cluster ends.
    int m_blocksInCluster = 0;
    bool m_clusterSeen = false;
};

}  // namespace

// Maps a Matroska CodecID to a libavformat codec name; anything not mapped returns an empty
// string, which readTracks declines.
std::string codecName(const std::string& codecId) {
    static const std::map<std::string, std::string> names = {
        {"V_MPEG4/ISO/AVC", "h264"},
        {"V_MPEGH/ISO/HEVC", "hevc"},
        {"V_VP8", "vp8"},
        {"V_VP9", "vp9"},
        {"V_AV1", "av1"},
        {"V_MPEG4/ISO/ASP", "mpeg4"},
        {"V_MPEG4/ISO/SP", "mpeg4"},
        {"V_MPEG4/ISO/AP", "mpeg4"},
        {"V_MPEG2", "mpeg2video"},
        {"V_MPEG1", "mpeg1video"},
        {"V_THEORA", "theora"},
        {"V_MJPEG", "mjpeg"},
        {"A_AAC", "aac"},
        {"A_MPEG/L3", "mp3"},
        {"A_MPEG/L2", "mp2"},
        {"A_OPUS", "opus"},
        {"A_VORBIS", "vorbis"},
        {"A_FLAC", "flac"},
        {"A_AC3", "ac3"},
        {"A_EAC3", "eac3"},
        {"A_DTS", "dts"},
        {"S_TEXT/UTF8", "subrip"},
        {"S_TEXT/ASS", "ass"},
        {"S_TEXT/SSA", "ass"},
        {"S_ASS", "ass"},
        {"S_SSA", "ass"},
        {"S_TEXT/WEBVTT", "webvtt"},
        {"S_VOBSUB", "dvd_subtitle"},
        {"S_HDMV/PGS", "hdmv_pgs_subtitle"},
        {"S_DVBSUB", "dvb_subtitle"},
    };
    // AC-3, E-AC-3 and DTS blocks pass libavformat's parsers whole, only handed over a packet
    // late (its order differs from the file's, ours is the file's). TrueHD's parser splits and
    // joins its blocks, and PCM's names need its bit depth: those stay with libavformat.
    if (const auto found = names.find(codecId); found != names.end()) return found->second;
    // mkvmerge names AAC by its profile ("A_AAC/MPEG4/LC").
    if (codecId.starts_with("A_AAC/")) return "aac";
    return {};
}

// upper_bound finds the first cluster starting after the block, and the one before it holds the
// block: with firstBlock values 0, 5 and 9, block 7 lands on cluster 1. An empty cluster shares
// its firstBlock with the next, and the later of the two is chosen.
uint32_t Source::clusterOf(uint32_t block) const {
    const auto after = std::upper_bound(
        clusters.begin(), clusters.end(), block,
        [](uint32_t b, const Cluster& cluster) { return b < cluster.firstBlock; });
    return static_cast<uint32_t>(after - clusters.begin()) - 1;
}

// Returns nullopt with the reason in declined for a file this reader will not take; an empty
// reason means the file is not EBML. Errors from reading, damaged times and stopping are not
// caught here.
std::optional<Source> readSource(const SourceFile& file, std::string& declined,
                                 const std::stop_token& stop, const MediaProgress& progress,
                                 const PacketVisitor& visit, const FramesExpected& expect) {
    try {
        // The size from the file's stat at this moment bounds every read of the walk.
        return Walk(file.fd(), file.info().st_size, stop, progress, visit, expect).run();
    } catch (const Declined& reason) {
        declined = reason.why;
        return std::nullopt;
    }
}

}  // namespace splicor::media::matroska
