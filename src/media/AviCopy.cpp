// The parts of an AVI written chunk by chunk as the source holds them. A part is the source's
// headers with its own lengths, a "movi" list of the part's chunks, and "idx1"; beyond
// kAviRiffLimit it is OpenDML: further "AVIX" lists, an "ix##" index of each stream's chunks in
// every list and an "indx" in each stream's header that points to them. Everything is laid out
// before the first byte is written, so a part's size is known exactly in advance.
#include "media/AviCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "media/PartFiles.h"
#include "media/PartSink.h"

namespace splicor::media {

namespace {

using Bytes = std::vector<unsigned char>;
__extension__ using Wide = __int128;

constexpr uint32_t kKeyFrame = 0x10;              // AVIIF_KEYFRAME in idx1
constexpr uint32_t kListEntry = 0x01;             // AVIIF_LIST: an idx1 entry of a "rec " list
constexpr uint32_t kHasIndex = 0x10;              // AVIF_HASINDEX in avih
constexpr uint32_t kNotKey = 0x80000000u;         // the size bit of a non-key entry in ix##
constexpr size_t kHeaderLimit = size_t{1} << 20;  // an hdrl larger than this is not a movie's
constexpr size_t kInfoLimit = 64 * 1024;

// The kernel copies whole pages from one file's cache to the other's when the source and the
// part agree on where a page begins, and half a page at a time (about 45 % slower) when they do
// not: in each RIFF list a JUNK chunk shifts the first long stretch of copied chunks onto the
// source's page boundaries. That costs 8 to 4,103 bytes a list.
constexpr int64_t kPage = 4096;
constexpr int64_t kPadMost = kAviPadMost;
constexpr int64_t kAlignedStretch = 1 << 20;

uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t le64(const unsigned char* p) { return le32(p) | uint64_t{le32(p + 4)} << 32; }

void setLe32(unsigned char* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t fourcc(const char* tag) { return le32(reinterpret_cast<const unsigned char*>(tag)); }

void put16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}
void put32(Bytes& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
void put64(Bytes& out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value));
    put32(out, static_cast<uint32_t>(value >> 32));
}
void putTag(Bytes& out, const char* tag) { put32(out, fourcc(tag)); }

bool hasTag(const unsigned char* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// A LIST of the given type whose size is filled in by endList once its body is written.
size_t beginList(Bytes& out, const char* type) {
    putTag(out, "LIST");
    const size_t sizeAt = out.size();
    put32(out, 0);
    putTag(out, type);
    return sizeAt;
}
void endList(Bytes& out, size_t sizeAt) {
    setLe32(&out[sizeAt], static_cast<uint32_t>(out.size() - sizeAt - 4));
}

int64_t padded(int64_t size) { return size + (size & 1); }
int64_t ixBytes(int64_t entries) { return 32 + 8 * entries; }

// One chunk of the source, as its index lists it.
struct Chunk {
    int64_t source = 0;  // where its 8-byte header lies
    uint32_t size = 0;   // of its data
    uint16_t stream = 0;
    bool key = false;
};

int64_t chunkBytes(const Chunk& chunk) { return 8 + padded(chunk.size); }

struct Stream {
    Bytes strh;        // 56 bytes as the source has them
    Bytes others;      // the strl's other chunks (strf, strd, strn, ...) as they lie
    Bytes superIndex;  // an OpenDML "indx" as it lies, or empty
    bool video = false;
    uint32_t chunkId = 0;     // "00dc", "01wb", ...
    uint32_t sampleSize = 0;  // lengths count bytes ÷ it, or chunks when 0
    uint32_t scale = 0, rate = 0;
    uint32_t length = 0;  // what the header announces
    uint32_t start = 0;   // dwStart: where the stream begins on the movie's clock, in its units
};

struct Part {
    std::vector<Chunk> chunks;  // in file order
    int64_t frames = 0;
    std::vector<int64_t> starts;  // each stream's first chunk on the source's clock, its units
};

// What the copy takes from the source.
struct Source {
    Bytes avih;  // 56 bytes
    std::vector<Stream> streams;
    Bytes info;  // the LIST INFO as it lies, or empty
    int64_t riffEnd = 0;
    int64_t moviTag = 0;  // where "movi" lies
    int64_t moviEnd = 0;
    int64_t indexAt = 0;        // of "idx1", 0 for none
    std::vector<Chunk> chunks;  // the index's, in file order
    size_t video = 0;           // the stream whose chunks are the frames
    int64_t frames = 0;
    std::vector<bool> keyFrames;  // by frame
};

class FileHandle {
public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool readAt(int fd, int64_t offset, unsigned char* into, size_t size) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, into, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Calls each(id, data, size) for the chunks of a list's body; false when one overruns it.
template <typename Each>
bool forEachChunk(const unsigned char* body, size_t size, Each each) {
    size_t at = 0;
    while (at + 8 <= size) {
        const uint32_t length = le32(body + at + 4);
        if (length > size - at - 8) return false;
        if (!each(body + at, body + at + 8, length)) return false;
        at += 8 + static_cast<size_t>(padded(length));
    }
    return true;
}

bool readStrl(const unsigned char* body, size_t size, Stream& stream) {
    bool haveFormat = false;
    const bool fits = forEachChunk(
        body, size, [&](const unsigned char* id, const unsigned char* data, uint32_t length) {
            if (hasTag(id, "strh")) {
                // Old writers leave out rcFrame: 48 bytes.
                if (length < 48) return false;
                stream.strh.assign(data, data + std::min<uint32_t>(length, 56));
                stream.strh.resize(56, 0);
            } else if (hasTag(id, "indx")) {
                stream.superIndex.assign(data, data + length);
            } else if (!hasTag(id, "JUNK")) {
                // The source's index of indexes points into the source; the part gets its own.
                haveFormat = haveFormat || hasTag(id, "strf");
                stream.others.insert(stream.others.end(), id, data + length);
                if (length & 1) stream.others.push_back(0);
            }
            return true;
        });
    if (!fits || stream.strh.empty() || !haveFormat) return false;
    const unsigned char* strh = stream.strh.data();
    stream.video = hasTag(strh, "vids");
    stream.scale = le32(strh + 20);
    stream.rate = le32(strh + 24);
    stream.start = le32(strh + 28);
    stream.length = le32(strh + 32);
    stream.sampleSize = le32(strh + 44);
    // Text, MIDI and the like are left to the muxer, which leaves them out.
    return (stream.video || hasTag(strh, "auds")) && stream.scale > 0 && stream.rate > 0;
}

bool readHdrl(const Bytes& hdrl, Source& source) {
    return forEachChunk(hdrl.data(), hdrl.size(),
                        [&](const unsigned char* id, const unsigned char* data, uint32_t length) {
                            if (hasTag(id, "avih")) {
                                if (length < 56) return false;
                                source.avih.assign(data, data + 56);
                            } else if (hasTag(id, "LIST") && length >= 4 && hasTag(data, "strl")) {
                                Stream stream;
                                if (!readStrl(data + 4, length - 4, stream)) return false;
                                source.streams.push_back(std::move(stream));
                            }
                            return true;  // odml's dmlh, JUNK: the part writes its own or none
                        });
}

// The headers, the "movi" list and where "idx1" lies behind it.
bool readLayout(int fd, int64_t fileSize, Source& source) {
    unsigned char head[12];
    if (!readAt(fd, 0, head, 12) || !hasTag(head, "RIFF") || !hasTag(head + 8, "AVI "))
        return false;
    source.riffEnd = std::min<int64_t>(fileSize, 8 + padded(le32(head + 4)));
    int64_t at = 12;
    for (int n = 0; n < 64 && at + 12 <= source.riffEnd; ++n) {
        if (!readAt(fd, at, head, 12)) return false;
        const uint32_t length = le32(head + 4);
        if (hasTag(head, "LIST") && hasTag(head + 8, "hdrl")) {
            if (length < 4 || length > kHeaderLimit || !source.avih.empty()) return false;
            Bytes hdrl(length - 4);
            if (!readAt(fd, at + 12, hdrl.data(), hdrl.size()) || !readHdrl(hdrl, source))
                return false;
        } else if (hasTag(head, "LIST") && hasTag(head + 8, "INFO") && length <= kInfoLimit) {
            source.info.resize(static_cast<size_t>(8 + padded(length)));
            if (!readAt(fd, at, source.info.data(), source.info.size())) return false;
        } else if (hasTag(head, "LIST") && hasTag(head + 8, "movi")) {
            source.moviTag = at + 8;
            source.moviEnd = at + 8 + length;
        } else if (hasTag(head, "idx1")) {
            source.indexAt = at;
            break;
        }
        at += 8 + padded(length);
    }
    return source.moviTag > 0 && !source.avih.empty();
}

// "NN" followed by the stream's two letters: video "dc" or "db", audio "wb".
int streamOfId(uint32_t id, const std::vector<Stream>& streams) {
    const int tens = static_cast<int>(id & 0xFF) - '0';
    const int ones = static_cast<int>((id >> 8) & 0xFF) - '0';
    if (tens < 0 || tens > 9 || ones < 0 || ones > 9) return -1;
    const size_t s = static_cast<size_t>(tens * 10 + ones);
    if (s >= streams.size()) return -1;
    const char a = static_cast<char>((id >> 16) & 0xFF);
    const char b = static_cast<char>(id >> 24);
    const bool fits = streams[s].video ? a == 'd' && (b == 'c' || b == 'b') : a == 'w' && b == 'b';
    return fits ? static_cast<int>(s) : -1;
}

// The chunks the OpenDML indexes list: each stream's "indx" points to an "ix##" index of its
// chunks in every RIFF list, whose entries point at the chunks' data.
bool readOpenDmlIndex(int fd, int64_t fileSize, Source& source) {
    for (size_t s = 0; s < source.streams.size(); ++s) {
        Stream& stream = source.streams[s];
        const Bytes& super = stream.superIndex;
        // Four longs an entry, an index of indexes (not of fields).
        if (super.size() < 24 || le16(super.data()) != 4 || super[2] != 0 || super[3] != 0)
            return false;
        const uint32_t entries = le32(&super[4]);
        stream.chunkId = le32(&super[8]);
        if (24 + uint64_t{entries} * 16 > super.size() ||
            streamOfId(stream.chunkId, source.streams) != static_cast<int>(s))
            return false;
        for (uint32_t e = 0; e < entries; ++e) {
            const uint64_t at = le64(&super[24 + 16 * size_t{e}]);
            unsigned char head[32];
            if (at + 32 > static_cast<uint64_t>(fileSize) ||
                !readAt(fd, static_cast<int64_t>(at), head, 32))
                return false;
            // Two longs an entry, an index of chunks, this stream's.
            const uint32_t count = le32(head + 12);
            if (le16(head + 8) != 2 || head[10] != 0 || head[11] != 1 ||
                le32(head + 16) != stream.chunkId || 24 + uint64_t{count} * 8 > le32(head + 4) ||
                at + 32 + uint64_t{count} * 8 > static_cast<uint64_t>(fileSize))
                return false;
            const uint64_t base = le64(head + 20);
            Bytes records(size_t{count} * 8);
            if (!readAt(fd, static_cast<int64_t>(at) + 32, records.data(), records.size()))
                return false;
            for (size_t i = 0; i < records.size(); i += 8) {
                const uint64_t data = base + le32(&records[i]);
                const uint32_t size = le32(&records[i + 4]) & ~kNotKey;
                if (data < 8 || data + size > static_cast<uint64_t>(fileSize)) return false;
                source.chunks.push_back({static_cast<int64_t>(data) - 8, size,
                                         static_cast<uint16_t>(s),
                                         (le32(&records[i + 4]) & kNotKey) == 0});
            }
        }
    }
    std::sort(source.chunks.begin(), source.chunks.end(),
              [](const Chunk& a, const Chunk& b) { return a.source < b.source; });
    for (size_t i = 1; i < source.chunks.size(); ++i)
        if (source.chunks[i].source < source.chunks[i - 1].source + 8 + source.chunks[i - 1].size)
            return false;
    return true;
}

// The chunks "idx1" lists, checked against the file: offsets from "movi" or from the file's
// start (both are written), rising, inside the file, each stream with one identifier.
bool readIndex(int fd, Source& source) {
    const int64_t indexAt = source.indexAt;
    unsigned char head[8];
    if (!readAt(fd, indexAt, head, 8)) return false;
    const uint32_t length = le32(head + 4);
    if (indexAt + 8 + int64_t{length} > source.riffEnd) return false;
    Bytes records(length / 16 * 16);
    if (!readAt(fd, indexAt + 8, records.data(), records.size())) return false;
    source.chunks.reserve(records.size() / 16);
    int64_t base = -1;
    int64_t next = source.moviTag + 4;
    for (size_t at = 0; at < records.size(); at += 16) {
        const unsigned char* record = records.data() + at;
        const uint32_t id = le32(record);
        const uint32_t flags = le32(record + 4);
        const uint32_t offset = le32(record + 8);
        const uint32_t size = le32(record + 12);
        if ((flags & kListEntry) || hasTag(record, "rec ") || hasTag(record, "JUNK")) continue;
        const int stream = streamOfId(id, source.streams);
        if (stream < 0) return false;
        if (base < 0) {
            for (const int64_t candidate : {source.moviTag, int64_t{0}}) {
                if (readAt(fd, candidate + offset, head, 8) && le32(head) == id &&
                    le32(head + 4) == size) {
                    base = candidate;
                    break;
                }
            }
            if (base < 0) return false;
        }
        Stream& owner = source.streams[static_cast<size_t>(stream)];
        if (owner.chunkId == 0) owner.chunkId = id;
        const int64_t position = base + offset;
        if (owner.chunkId != id || position < next || position + 8 + size > source.moviEnd)
            return false;
        next = position + 8 + size;
        source.chunks.push_back(
            {position, size, static_cast<uint16_t>(stream), (flags & kKeyFrame) != 0});
    }
    return true;
}

int64_t lengthOf(const Stream& stream, int64_t chunks, int64_t bytes) {
    return stream.sampleSize ? bytes / stream.sampleSize : chunks;
}

// The source as far as the copy takes it; none for anything it does not.
// why says what the copy does not take in an AVI; it stays empty for a file that is no AVI.
std::optional<Source> readSource(int fd, int64_t fileSize, std::string& why) {
    Source source;
    unsigned char head[12];
    if (!readAt(fd, 0, head, 12) || !hasTag(head, "RIFF") || !hasTag(head + 8, "AVI "))
        return std::nullopt;
    if (!readLayout(fd, fileSize, source)) {
        why =
            "its headers are not ones it reads (a stream other than video or audio, or no "
            "movi list)";
        return std::nullopt;
    }
    if (source.streams.size() > 100) {
        why = "it has more than 100 streams";
        return std::nullopt;
    }
    const auto video = std::find_if(source.streams.begin(), source.streams.end(),
                                    [](const Stream& stream) { return stream.video; });
    if (video == source.streams.end()) {
        why = "it has no video stream";
        return std::nullopt;
    }
    if (std::any_of(source.streams.begin(), source.streams.end(),
                    [](const Stream& stream) { return !stream.superIndex.empty(); })) {
        if (!readOpenDmlIndex(fd, fileSize, source)) {
            why = "its OpenDML indexes do not match its chunks";
            return std::nullopt;
        }
    } else {
        // More RIFF lists behind the first, with no indx to find their chunks: idx1 covers
        // the first list only.
        if (source.indexAt == 0) {
            why = "it has no idx1 index";
            return std::nullopt;
        }
        if (source.riffEnd + 4 <= fileSize &&
            (!readAt(fd, source.riffEnd, head, 4) || hasTag(head, "RIFF"))) {
            why = "RIFF lists follow the first without an OpenDML index";
            return std::nullopt;
        }
        if (!readIndex(fd, source)) {
            why = "its idx1 index does not match its chunks";
            return std::nullopt;
        }
    }
    source.video = static_cast<size_t>(video - source.streams.begin());
    std::vector<int64_t> chunks(source.streams.size(), 0), bytes(source.streams.size(), 0);
    for (const Chunk& chunk : source.chunks) {
        ++chunks[chunk.stream];
        bytes[chunk.stream] += chunk.size;
        if (chunk.stream == source.video) source.keyFrames.push_back(chunk.key);
    }
    source.frames = chunks[source.video];
    // A header that announces more than the index lists belongs to a file cut short, and a
    // length in chunks that differs from the index's is timed in a way this copy does not know
    // (several frames a chunk): the muxer's reading says more about both. Audio timed by its
    // bytes is timed by the chunks whatever the header says (GStreamer's avimux announces a
    // few bytes more than it writes).
    for (size_t s = 0; s < source.streams.size(); ++s) {
        const Stream& stream = source.streams[s];
        const int64_t listed = lengthOf(stream, chunks[s], bytes[s]);
        if (stream.video ? listed < stream.length
                         : stream.sampleSize == 0 && listed != stream.length) {
            why = "stream " + std::to_string(s) + "'s header announces " +
                  std::to_string(stream.length) + " units where its index lists " +
                  std::to_string(listed);
            return std::nullopt;
        }
    }
    return source;
}

// The same for an open file, which must be a regular one.
std::optional<Source> readSource(const FileHandle& file, std::string& why) {
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return readSource(file.get(), info.st_size, why);
}

// The parts' chunks: video by frame, other streams by time against each part's first frame.
std::vector<Part> distribute(const Source& source, const std::vector<int64_t>& firstFrames) {
    std::vector<Part> parts(firstFrames.size());
    const Stream& video = source.streams[source.video];
    std::vector<int64_t> chunks(source.streams.size(), 0), bytes(source.streams.size(), 0);
    for (Part& part : parts) part.starts.assign(source.streams.size(), -1);
    int64_t frame = 0;
    size_t current = 0;
    for (const Chunk& chunk : source.chunks) {
        const Stream& stream = source.streams[chunk.stream];
        // Its start, units × scale ÷ rate, counted from the stream's dwStart.
        const int64_t units =
            stream.start + lengthOf(stream, chunks[chunk.stream], bytes[chunk.stream]);
        size_t part = current;
        if (chunk.stream == source.video) {
            while (part + 1 < parts.size() && frame >= firstFrames[part + 1]) ++part;
            current = part;
            ++frame;
        } else {
            // At or behind the part's first frame.
            part = 0;
            while (part + 1 < parts.size() &&
                   Wide{units} * stream.scale * video.rate >=
                       Wide{video.start + firstFrames[part + 1]} * video.scale * stream.rate)
                ++part;
        }
        ++chunks[chunk.stream];
        bytes[chunk.stream] += chunk.size;
        parts[part].chunks.push_back(chunk);
        int64_t& start = parts[part].starts[chunk.stream];
        if (start < 0) start = units;
    }
    for (size_t part = 0; part < parts.size(); ++part)
        parts[part].frames =
            (part + 1 < parts.size() ? firstFrames[part + 1] : source.frames) - firstFrames[part];
    return parts;
}

// Each stream's dwStart in a part: how far its first chunk lies behind the part's earliest one
// on the source's clock, so that audio keeps its distance from the video at every cut.
std::vector<uint32_t> streamStarts(const Source& source, const Part& part) {
    const auto seconds = [&](size_t s) {
        const Stream& stream = source.streams[s];
        return static_cast<long double>(part.starts[s]) * stream.scale / stream.rate;
    };
    long double earliest = -1;
    for (size_t s = 0; s < source.streams.size(); ++s)
        if (part.starts[s] >= 0 && (earliest < 0 || seconds(s) < earliest)) earliest = seconds(s);
    std::vector<uint32_t> starts(source.streams.size(), 0);
    for (size_t s = 0; s < source.streams.size(); ++s) {
        if (part.starts[s] < 0) continue;
        const Stream& stream = source.streams[s];
        starts[s] = static_cast<uint32_t>(
            std::llround((seconds(s) - earliest) * stream.rate / stream.scale));
    }
    return starts;
}

// Every place where a copy starts must hold the chunk the index promises: its header is read.
bool chunksAreWhereListed(int fd, const Source& source, const std::vector<Part>& parts) {
    unsigned char head[8];
    for (const Part& part : parts) {
        int64_t expected = -1;
        for (const Chunk& chunk : part.chunks) {
            if (chunk.source != expected && (!readAt(fd, chunk.source, head, 8) ||
                                             le32(head) != source.streams[chunk.stream].chunkId ||
                                             le32(head + 4) != chunk.size))
                return false;
            expected = chunk.source + chunkBytes(chunk);
        }
    }
    return true;
}

// Where everything of one part lies.
struct RiffSpan {
    size_t firstChunk = 0, endChunk = 0;
    int64_t start = 0;    // of its "RIFF"
    int64_t moviTag = 0;  // of its "movi": idx1's offsets count from it
    int64_t moviEnd = 0;
    int64_t end = 0;                             // behind the list
    int64_t padBytes = 0;                        // of the JUNK chunk in front of its "LIST movi"
    std::vector<int64_t> counts, lengths, ixAt;  // per stream
};

struct PartLayout {
    bool openDml = false;
    int64_t indexEntries = 0;  // reserved in each indx
    int64_t headerBytes = 0;   // through the first "movi"
    std::vector<RiffSpan> riffs;
    std::vector<int64_t> lengths;  // per stream, in strh's units
    int64_t bytes = 0;
};

int64_t headerBytes(const Source& source, int64_t indexEntries, bool openDml) {
    int64_t bytes = 12 + 12 + 8 + 56;
    for (const Stream& stream : source.streams) {
        bytes += 12 + 8 + 56 + static_cast<int64_t>(stream.others.size());
        if (openDml) bytes += 8 + 24 + 16 * indexEntries;
    }
    if (openDml) bytes += 12 + 8 + 248;
    return bytes + static_cast<int64_t>(source.info.size()) + 12;
}

// Splits the chunks into RIFF lists of at most the limit, each as full as it goes.
std::vector<RiffSpan> packRiffs(const Source& source, const Part& part, int64_t header,
                                int64_t limit) {
    const size_t streams = source.streams.size();
    std::vector<RiffSpan> riffs;
    size_t i = 0;
    while (i < part.chunks.size() || riffs.empty()) {
        RiffSpan riff;
        riff.firstChunk = i;
        riff.counts.assign(streams, 0);
        const bool first = riffs.empty();
        int64_t used = (first ? header + 8 : 24) + kPadMost;  // the first also holds idx1
        for (; i < part.chunks.size(); ++i) {
            const Chunk& chunk = part.chunks[i];
            const int64_t add =
                chunkBytes(chunk) + 8 + (riff.counts[chunk.stream] ? 0 : 32) + (first ? 16 : 0);
            if (used + add > limit && i > riff.firstChunk) break;
            used += add;
            ++riff.counts[chunk.stream];
        }
        riff.endChunk = i;
        riffs.push_back(std::move(riff));
    }
    return riffs;
}

// The end of the stretch from chunk i on in which each chunk follows the one before in the
// source, and the bytes it spans.
size_t stretchFrom(const Part& part, size_t i, size_t end, int64_t& bytes) {
    const int64_t start = part.chunks[i].source;
    bytes = 0;
    for (; i < end && part.chunks[i].source == start + bytes; ++i)
        bytes += chunkBytes(part.chunks[i]);
    return i;
}

// The JUNK chunk in front of a list's "movi" that puts the header of its first long stretch
// of chunks (the list's chunks starting at `at`) where the source has it in its page; 0 for none.
// A chunk at an odd place (a source that leaves out pad bytes) cannot be matched: the part's
// chunks lie at even places.
int64_t alignmentPad(const Part& part, const RiffSpan& riff, int64_t at) {
    for (size_t i = riff.firstChunk; i < riff.endChunk;) {
        int64_t stretch = 0;
        const size_t end = stretchFrom(part, i, riff.endChunk, stretch);
        const int64_t from = part.chunks[i].source;
        if (stretch >= kAlignedStretch && from % 2 == 0) {
            const int64_t pad = ((from - at) % kPage + kPage) % kPage;
            return pad < 8 ? pad + kPage : pad;
        }
        at += stretch;
        i = end;
    }
    return 0;
}

PartLayout layOut(const Source& source, const Part& part, int64_t limit) {
    PartLayout layout;
    const size_t streams = source.streams.size();
    int64_t dataBytes = 0;
    for (const Chunk& chunk : part.chunks) dataBytes += chunkBytes(chunk);
    const int64_t chunks = static_cast<int64_t>(part.chunks.size());
    layout.headerBytes = headerBytes(source, 0, false);
    if (layout.headerBytes + dataBytes + 8 + 16 * chunks + kPadMost <= limit) {
        RiffSpan riff;
        riff.endChunk = part.chunks.size();
        riff.counts.assign(streams, 0);
        for (const Chunk& chunk : part.chunks) ++riff.counts[chunk.stream];
        layout.riffs.push_back(std::move(riff));
    } else {
        // The indexes of indexes need room for an entry per list, and that room can push a
        // chunk into one more list: settle on a count that holds.
        layout.openDml = true;
        layout.indexEntries = 1;
        for (;;) {
            layout.headerBytes = headerBytes(source, layout.indexEntries, true);
            layout.riffs = packRiffs(source, part, layout.headerBytes, limit);
            const int64_t needed = static_cast<int64_t>(layout.riffs.size());
            if (needed <= layout.indexEntries) break;
            layout.indexEntries = needed;
        }
    }
    layout.lengths.assign(streams, 0);
    int64_t at = 0;
    for (size_t r = 0; r < layout.riffs.size(); ++r) {
        RiffSpan& riff = layout.riffs[r];
        riff.start = at;
        // The JUNK chunk goes in front of "LIST movi", so that the first chunk starts the list
        // as every reader expects: MPlayer and GStreamer take idx1's offsets as absolute when
        // the first one lies beyond where "movi" does.
        at += r == 0 ? layout.headerBytes - 12 : 12;
        riff.padBytes = alignmentPad(part, riff, at + 12);
        at += riff.padBytes + 12;
        riff.moviTag = at - 4;
        std::vector<int64_t> bytes(streams, 0);
        for (size_t i = riff.firstChunk; i < riff.endChunk; ++i) {
            bytes[part.chunks[i].stream] += part.chunks[i].size;
            at += chunkBytes(part.chunks[i]);
        }
        riff.lengths.assign(streams, 0);
        riff.ixAt.assign(streams, -1);
        for (size_t s = 0; s < streams; ++s) {
            riff.lengths[s] = lengthOf(source.streams[s], riff.counts[s], bytes[s]);
            layout.lengths[s] += riff.lengths[s];
            if (layout.openDml && riff.counts[s]) {
                riff.ixAt[s] = at;
                at += ixBytes(riff.counts[s]);
            }
        }
        riff.moviEnd = at;
        if (r == 0) at += 8 + 16 * static_cast<int64_t>(riff.endChunk - riff.firstChunk);
        riff.end = at;
    }
    layout.bytes = at;
    return layout;
}

// "ix01": the stream's two digits behind "ix".
uint32_t ixTag(size_t stream) {
    const char tag[5] = {'i', 'x', static_cast<char>('0' + stream / 10),
                         static_cast<char>('0' + stream % 10), 0};
    return fourcc(tag);
}

// The JUNK chunk in front of a list's "movi", and "LIST movi" itself.
void putMoviList(Bytes& out, const RiffSpan& riff) {
    if (riff.padBytes) {
        putTag(out, "JUNK");
        put32(out, static_cast<uint32_t>(riff.padBytes - 8));
        out.resize(out.size() + static_cast<size_t>(riff.padBytes - 8), 0);
    }
    putTag(out, "LIST");
    put32(out, static_cast<uint32_t>(riff.moviEnd - riff.moviTag));
    putTag(out, "movi");
}

// The part's headers, from "RIFF" through the first "movi".
Bytes composeHeader(const Source& source, const Part& part, const PartLayout& layout) {
    Bytes out;
    out.reserve(static_cast<size_t>(layout.headerBytes));
    const RiffSpan& first = layout.riffs.front();
    putTag(out, "RIFF");
    put32(out, static_cast<uint32_t>(first.end - 8));
    putTag(out, "AVI ");
    const size_t hdrl = beginList(out, "hdrl");
    putTag(out, "avih");
    put32(out, 56);
    const size_t avih = out.size();
    out.insert(out.end(), source.avih.begin(), source.avih.end());
    setLe32(&out[avih + 12], le32(&out[avih + 12]) | kHasIndex);
    setLe32(&out[avih + 16], static_cast<uint32_t>(part.frames));
    setLe32(&out[avih + 24], static_cast<uint32_t>(source.streams.size()));
    const std::vector<uint32_t> starts = streamStarts(source, part);
    for (size_t s = 0; s < source.streams.size(); ++s) {
        const Stream& stream = source.streams[s];
        const size_t strl = beginList(out, "strl");
        putTag(out, "strh");
        put32(out, 56);
        const size_t strh = out.size();
        out.insert(out.end(), stream.strh.begin(), stream.strh.end());
        setLe32(&out[strh + 28], starts[s]);
        setLe32(&out[strh + 32], static_cast<uint32_t>(layout.lengths[s]));
        out.insert(out.end(), stream.others.begin(), stream.others.end());
        if (layout.openDml) {
            putTag(out, "indx");
            put32(out, static_cast<uint32_t>(24 + 16 * layout.indexEntries));
            put16(out, 4);  // longs per entry
            out.push_back(0);
            out.push_back(0);  // AVI_INDEX_OF_INDEXES
            int64_t used = 0;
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
            out.resize(out.size() + static_cast<size_t>(16 * (layout.indexEntries - used)), 0);
        }
        endList(out, strl);
    }
    if (layout.openDml) {
        putTag(out, "LIST");
        put32(out, 4 + 8 + 248);
        putTag(out, "odml");
        putTag(out, "dmlh");
        put32(out, 248);
        put32(out, static_cast<uint32_t>(part.frames));
        out.resize(out.size() + 244, 0);
    }
    endList(out, hdrl);
    out.insert(out.end(), source.info.begin(), source.info.end());
    putMoviList(out, first);
    return out;
}

void writePart(const Source& source, const Part& part, const PartLayout& layout, PartSink& sink) {
    Bytes& out = sink.buffer();
    out = composeHeader(source, part, layout);
    const size_t streams = source.streams.size();
    for (size_t r = 0; r < layout.riffs.size(); ++r) {
        const RiffSpan& riff = layout.riffs[r];
        if (r > 0) {
            putTag(out, "RIFF");
            put32(out, static_cast<uint32_t>(riff.end - riff.start - 8));
            putTag(out, "AVIX");
            putMoviList(out, riff);
        }
        std::vector<Bytes> ix(layout.openDml ? streams : 0);
        Bytes idx1;
        if (r == 0) idx1.reserve(16 * (riff.endChunk - riff.firstChunk));
        int64_t at = sink.written();
        for (size_t i = riff.firstChunk; i < riff.endChunk;) {
            // Chunks that lie back to back in the source go in one copy.
            const int64_t from = part.chunks[i].source;
            int64_t end = from;
            size_t j = i;
            for (; j < riff.endChunk && part.chunks[j].source == end; ++j) {
                const Chunk& chunk = part.chunks[j];
                if (layout.openDml) {
                    put32(ix[chunk.stream], static_cast<uint32_t>(at + 8 - riff.start));
                    put32(ix[chunk.stream], chunk.size | (chunk.key ? 0 : kNotKey));
                }
                if (r == 0) {
                    put32(idx1, source.streams[chunk.stream].chunkId);
                    put32(idx1, chunk.key ? kKeyFrame : 0);
                    put32(idx1, static_cast<uint32_t>(at - riff.moviTag));
                    put32(idx1, chunk.size);
                }
                at += chunkBytes(chunk);
                end += chunkBytes(chunk);
            }
            const uint32_t lastSize = part.chunks[j - 1].size;
            // The last pad byte is made here: the source may end without it.
            sink.copy(from, end - from - (lastSize & 1));
            if (lastSize & 1) out.push_back(0);
            i = j;
        }
        for (size_t s = 0; s < ix.size(); ++s) {
            if (!riff.counts[s]) continue;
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
        sink.flush();
    }
}

}  // namespace

std::optional<std::vector<WrittenPart>> copyAviParts(
    const std::string& sourcePath, const std::vector<uint32_t>& cutFrames,
    const std::string& outputDir, const std::string& stem, bool force,
    const MediaProgress& progress, std::stop_token stop, int64_t riffLimit, std::string* declined) {
    const SourceFile file(sourcePath);
    return copyAviParts(file, cutFrames, outputDir, stem, force, progress, stop, riffLimit,
                        declined);
}

std::optional<std::vector<WrittenPart>> copyAviParts(
    const SourceFile& file, const std::vector<uint32_t>& cutFrames, const std::string& outputDir,
    const std::string& stem, bool force, const MediaProgress& progress, std::stop_token stop,
    int64_t riffLimit, std::string* declined) {
    std::string why;
    std::optional<Source> source = readSource(file.fd(), file.info().st_size, why);
    if (!source) {
        if (declined) *declined = why;
        return std::nullopt;
    }
    if (progress) progress(0);
    const std::vector<int64_t> firstFrames =
        partStarts(cutFrames, source->frames,
                   [&](int64_t frame) { return source->keyFrames[static_cast<size_t>(frame)]; });
    const std::vector<Part> parts = distribute(*source, firstFrames);
    if (!chunksAreWhereListed(file.fd(), *source, parts)) {
        if (declined) *declined = "a chunk is not where its index says";
        return std::nullopt;
    }
    const std::vector<std::string> finals = partPaths("avi", outputDir, stem, parts.size());
    checkOutputs(outputDir, finals, force, file);

    std::vector<PartLayout> layouts;
    int64_t total = 0;
    for (const Part& part : parts) {
        layouts.push_back(layOut(*source, part, riffLimit));
        total += layouts.back().bytes;
    }
    UnnamedParts unnamed(outputDir);
    int64_t done = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (stop.stop_requested()) throw MediaError("stopped");
        PartSink sink(finals[i], unnamed.create(finals[i]), file.fd(), std::max<int64_t>(total, 1),
                      progress, stop, done);
        writePart(*source, parts[i], layouts[i], sink);
        if (sink.written() != layouts[i].bytes)
            throw MediaError("part " + std::to_string(i + 1) + " came out at " +
                             std::to_string(sink.written()) + " bytes, not the " +
                             std::to_string(layouts[i].bytes) + " laid out");
        sink.close();
    }
    if (stop.stop_requested()) throw MediaError("stopped");
    file.checkUnchanged();
    unnamed.commit(finals, force);
    if (progress) progress(100);
    return writtenParts(finals, firstFrames, source->frames);
}

std::optional<AviChunkSizes> aviChunkSizes(const std::string& sourcePath) {
    FileHandle file(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
    std::string why;
    const std::optional<Source> source = readSource(file, why);
    if (!source) return std::nullopt;
    AviChunkSizes sizes;
    sizes.packets.reserve(source->chunks.size());
    for (const Chunk& chunk : source->chunks)
        // With its pad byte, which the part holds too: thousands of them add up.
        sizes.packets.push_back({padded(chunk.size), chunk.stream == source->video});
    for (size_t frame = 0; frame < source->keyFrames.size(); ++frame)
        if (source->keyFrames[frame]) sizes.keyFrames.push_back(static_cast<uint32_t>(frame));
    return sizes;
}

}  // namespace splicor::media
