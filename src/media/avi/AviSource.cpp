// Reading an AVI's headers and indexes, checked against the file.
#include "media/avi/AviSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "media/ReadFully.h"

namespace splicor::media::avi {

namespace {

constexpr size_t kHeaderLimit = size_t{1} << 20;  // an hdrl larger than this is not a movie's
constexpr size_t kInfoLimit = 64 * 1024;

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
                if (length < kStrhLeast) return false;
                stream.strh.assign(data, data + std::min<int64_t>(length, kStrhBytes));
                stream.strh.resize(kStrhBytes, 0);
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
    stream.scale = le32(strh + kStrhScale);
    stream.rate = le32(strh + kStrhRate);
    stream.start = le32(strh + kStrhStart);
    stream.length = le32(strh + kStrhLength);
    stream.sampleSize = le32(strh + kStrhSampleSize);
    // Text, MIDI and the like are left to the muxer, which leaves them out.
    return (stream.video || hasTag(strh, "auds")) && stream.scale > 0 && stream.rate > 0;
}

bool readHdrl(const Bytes& hdrl, Source& source) {
    return forEachChunk(hdrl.data(), hdrl.size(),
                        [&](const unsigned char* id, const unsigned char* data, uint32_t length) {
                            if (hasTag(id, "avih")) {
                                if (length < kAvihBytes) return false;
                                source.avih.assign(data, data + kAvihBytes);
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
    if (!readFully(fd, 0, head, 12) || !hasTag(head, "RIFF") || !hasTag(head + 8, "AVI "))
        return false;
    source.riffEnd = std::min<int64_t>(fileSize, 8 + padded(le32(head + 4)));
    int64_t at = 12;
    for (int n = 0; n < 64 && at + 12 <= source.riffEnd; ++n) {
        if (!readFully(fd, at, head, 12)) return false;
        const uint32_t length = le32(head + 4);
        if (hasTag(head, "LIST") && hasTag(head + 8, "hdrl")) {
            if (length < 4 || length > kHeaderLimit || !source.avih.empty()) return false;
            Bytes hdrl(length - 4);
            if (!readFully(fd, at + 12, hdrl.data(), hdrl.size()) || !readHdrl(hdrl, source))
                return false;
        } else if (hasTag(head, "LIST") && hasTag(head + 8, "INFO") && length <= kInfoLimit) {
            source.info.resize(static_cast<size_t>(8 + padded(length)));
            if (!readFully(fd, at, source.info.data(), source.info.size())) return false;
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
                !readFully(fd, static_cast<int64_t>(at), head, 32))
                return false;
            // Two longs an entry, an index of chunks, this stream's.
            const uint32_t count = le32(head + 12);
            if (le16(head + 8) != 2 || head[10] != 0 || head[11] != 1 ||
                le32(head + 16) != stream.chunkId || 24 + uint64_t{count} * 8 > le32(head + 4) ||
                at + 32 + uint64_t{count} * 8 > static_cast<uint64_t>(fileSize))
                return false;
            const uint64_t base = le64(head + 20);
            Bytes records(size_t{count} * 8);
            if (!readFully(fd, static_cast<int64_t>(at) + 32, records.data(), records.size()))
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
    if (!readFully(fd, indexAt, head, 8)) return false;
    const uint32_t length = le32(head + 4);
    if (indexAt + 8 + int64_t{length} > source.riffEnd) return false;
    Bytes records(length / 16 * 16);
    if (!readFully(fd, indexAt + 8, records.data(), records.size())) return false;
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
                if (readFully(fd, candidate + offset, head, 8) && le32(head) == id &&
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

}  // namespace

// The source as far as the copy takes it; none for anything it does not.
// why says what the copy does not take in an AVI; it stays empty for a file that is no AVI.
std::optional<Source> readSource(int fd, int64_t fileSize, std::string& why) {
    Source source;
    unsigned char head[12];
    if (!readFully(fd, 0, head, 12) || !hasTag(head, "RIFF") || !hasTag(head + 8, "AVI "))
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
            (!readFully(fd, source.riffEnd, head, 4) || hasTag(head, "RIFF"))) {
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
    // A header that announces more than the index lists (beyond a writer's miscount) belongs to
    // a file cut short, and a
    // length in chunks that differs from the index's is timed in a way this copy does not know
    // (several frames a chunk): the muxer's reading says more about both. Audio timed by its
    // bytes is timed by the chunks whatever the header says (GStreamer's avimux announces a
    // few bytes more than it writes).
    for (size_t s = 0; s < source.streams.size(); ++s) {
        const Stream& stream = source.streams[s];
        const int64_t listed = lengthOf(stream, chunks[s], bytes[s]);
        if (stream.video ? listed + kHeaderFramesAhead < stream.length
                         : stream.sampleSize == 0 && listed != stream.length) {
            why = "stream " + std::to_string(s) + "'s header announces " +
                  std::to_string(stream.length) + " units where its index lists " +
                  std::to_string(listed);
            return std::nullopt;
        }
    }
    return source;
}

std::optional<Source> readSource(const std::string& path, std::string& why) {
    const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return readSource(file.get(), info.st_size, why);
}

bool chunksAreWhereListed(int fd, const Source& source, const std::vector<Chunk>& chunks) {
    unsigned char head[8];
    int64_t expected = -1;
    for (const Chunk& chunk : chunks) {
        if (chunk.source != expected &&
            (!readFully(fd, chunk.source, head, 8) ||
             le32(head) != source.streams[chunk.stream].chunkId || le32(head + 4) != chunk.size))
            return false;
        expected = chunk.source + chunkBytes(chunk);
    }
    return true;
}

}  // namespace splicor::media::avi
