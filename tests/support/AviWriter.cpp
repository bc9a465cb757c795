// A RIFF/AVI writer laid out as the published format describes, for tests and benchmarks.
#include "support/AviWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace splicor::testing {
namespace {

// Large payloads are written in pieces of at most this size, so a chunk of gigabytes needs no
// buffer of that size.
constexpr size_t kPoolBytes = 1 << 20;

void put32(std::string& out, uint32_t value) { out += le32(value); }

// The 56-byte body is type and handler (8 bytes), the ten values (40) and the rectangle (8). The
// length slot is the seventh value and is patched by finish for audio.
std::string strh(std::string_view type, std::string_view handler, uint32_t scale, uint32_t rate,
                 uint32_t start = 0, uint32_t sampleSize = 0) {
    std::string s = "strh";
    put32(s, 56);
    s += type;
    s += handler;
    for (uint32_t v :
         {0u, 0u, 0u, scale, rate, start, 0u /* length, patched */, 0u, 0xFFFFFFFFu, sampleSize})
        put32(s, v);
    put32(s, 0);
    put32(s, 0);  // frame rectangle
    return s;
}

std::string list(std::string_view type, const std::string& content) {
    std::string s = "LIST";
    // A LIST's size counts its four-byte type as well as its content.
    put32(s, static_cast<uint32_t>(content.size() + 4));
    s += type;
    return s + content;
}

}  // namespace

std::string le32(uint32_t value) {
    std::string s(4, '\0');
    // Byte i takes bits 8i to 8i+7, least significant byte first.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(value >> (8 * i));
    return s;
}

std::string indexRecordBytes(std::string_view id, uint32_t offset, uint32_t flags) {
    // 16 bytes in the order id, flags, offset, size; the size is always 0 here.
    return std::string(id) + le32(flags) + le32(offset) + le32(0);
}

void writeSparseAvi(const std::string& path, int64_t size, uint32_t headerFrameCount,
                    std::vector<std::pair<int64_t, std::string>> pieces) {
    // The header is written first, so a later piece at a low offset overwrites it.
    pieces.insert(pieces.begin(), {0, aviHeaderBytes(headerFrameCount)});
    writeSparseFile(path, size, pieces);
}

std::string aviHeaderBytes(uint32_t frameCount, uint32_t microsPerFrame) {
    // Only the fields readers check are filled: the microseconds per frame and the frame count at
    // 140, the video stream header's length slot; every size is left zero.
    std::string s(144, '\0');
    std::memcpy(s.data(), "RIFF", 4);
    std::memcpy(s.data() + 8, "AVI LIST", 8);
    std::memcpy(s.data() + 20, "hdrlavih", 8);
    std::memcpy(s.data() + 28, le32(56).data(), 4);
    std::memcpy(s.data() + 32, le32(microsPerFrame).data(), 4);
    std::memcpy(s.data() + 88, "LIST", 4);
    std::memcpy(s.data() + 96, "strlstrhvidsXVID", 16);
    std::memcpy(s.data() + 140, le32(frameCount).data(), 4);
    return s;
}

void writeSparseFile(const std::string& path, int64_t size,
                     const std::vector<std::pair<int64_t, std::string>>& pieces) {
    // O_TRUNC starts an empty file, so every byte no piece covers reads as zero.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    bool ok = true;
    for (const auto& [offset, bytes] : pieces)
        ok = ok &&
             ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
    ok = ok && ::ftruncate(fd, size) == 0;  // also cuts what was written beyond the size
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path);
}

AviWriter::AviWriter(const std::string& path, AviHeader header) : m_header(header) {
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) throw std::runtime_error("cannot create " + path);

    // Payload bytes come from a pool of xorshift numbers; by default with the high bit set, so
    // that no "00dc" or "idx1" turns up by chance inside a chunk.
    m_pool.resize(kPoolBytes + 65536);
    for (char& c : m_pool) {
        m_random ^= m_random << 13;
        m_random ^= m_random >> 7;
        m_random ^= m_random << 17;
        c = static_cast<char>(m_header.randomPayload ? m_random >> 24 : (m_random >> 24) | 0x80);
    }

    std::string avih = "avih";
    put32(avih, 56);
    // The avih values give the frame time, the flag word, one or two streams and a 320×240 frame,
    // matching the bitmap header.
    for (uint32_t v : {m_header.microsPerFrame, 0u, 0u, 0x10u, 0u, 0u,
                       m_header.audioStream ? 2u : 1u, 0u, 320u, 240u, 0u, 0u, 0u, 0u})
        put32(avih, v);
    std::string bitmapInfo = "strf";
    put32(bitmapInfo, 40);
    // Size 40, width, height, then one plane in the low half-word and 24 bits per pixel in the
    // high one; the fourcc and five zero words bring it to 40 bytes.
    for (uint32_t v : {40u, 320u, 240u, 1u | 24u << 16}) put32(bitmapInfo, v);
    bitmapInfo += m_header.compression.substr(0, 4);
    for (int i = 0; i < 5; ++i) put32(bitmapInfo, 0);
    std::string hdrl =
        avih + list("strl", strh("vids", "XVID", m_header.microsPerFrame, 1000000) + bitmapInfo);
    if (m_header.audioStream) {
        std::string waveFormat = "strf";
        put32(waveFormat, 18);
        // Audio timed by its bytes is 8-bit mono PCM, a sample a byte; other audio MP3.
        const uint32_t samples = m_header.audioRate / m_header.audioScale;
        const std::vector<uint32_t> format =
            m_header.audioSampleSize == 1
                ? std::vector<uint32_t>{0x00010001u /* PCM, mono */, samples, samples,
                                        0x00080001u /* a byte a sample, 8 bits */}
                : std::vector<uint32_t>{0x00020055u /* MP3, stereo */, 44100u, 16000u, 0x00000001u};
        for (uint32_t v : format) put32(waveFormat, v);
        waveFormat += std::string(2, '\0');
        // Behind the 24 bytes of "RIFF" through "hdrl": this strl's 12 bytes, strh's 8, and
        // its length, the eighth field.
        m_audioLengthAt = 24 + static_cast<int64_t>(hdrl.size()) + 20 + 32;
        hdrl +=
            list("strl", strh("auds", std::string(4, '\0'), m_header.audioScale, m_header.audioRate,
                              m_header.audioStart, m_header.audioSampleSize) +
                             waveFormat);
    }
    std::string start = "RIFF";
    put32(start, 0);
    start += "AVI ";
    start += list("hdrl", hdrl);
    if (!m_header.info.empty()) start += list("INFO", m_header.info);
    start += "LIST";
    // Where the movi LIST's size goes; finish fills it in once the chunks are known.
    m_moviSizeAt = static_cast<int64_t>(start.size());
    put32(start, 0);
    // The offset of the "movi" type: idx1 offsets relative to movi count from here, and so does
    // the list size.
    m_moviPosition = static_cast<int64_t>(start.size());
    start += "movi";
    append(start);
}

AviWriter::~AviWriter() {
    // finish must not throw out of a destructor, so its errors are dropped here; a caller who
    // wants them calls finish itself.
    if (!m_finished) {
        try {
            finish();
        } catch (...) {
        }
    }
    if (m_fd >= 0) ::close(m_fd);
}

void AviWriter::writeAt(int64_t position, const void* bytes, size_t count) {
    // A short write counts as a failure just like an error.
    if (::pwrite(m_fd, bytes, count, position) != static_cast<ssize_t>(count))
        throw std::runtime_error("cannot write the AVI file");
}

void AviWriter::append(const std::string& bytes) {
    writeAt(m_position, bytes.data(), bytes.size());
    m_position += static_cast<int64_t>(bytes.size());
}

void AviWriter::patch32(int64_t position, uint32_t value) {
    writeAt(position, le32(value).data(), 4);
}

int64_t AviWriter::chunk(std::string_view id, uint32_t size) {
    const int64_t at = m_position;
    std::string head(id);
    put32(head, size);
    append(head);
    // An odd size gets one pad byte: a size of 5 writes 6 payload bytes, while the header still
    // says 5.
    const uint32_t padded = size + (size & 1);
    for (uint32_t done = 0; done < padded;) {
        const uint32_t piece = std::min<uint32_t>(padded - done, kPoolBytes);
        writeAt(m_position, m_pool.data() + m_poolAt, piece);
        m_position += piece;
        done += piece;
        // Stepping by 4099 modulo 65536 gives each piece a different start in the pool, always
        // below 65536.
        m_poolAt = (m_poolAt + 4099) % 65536;
    }
    if (id == "00dc") m_videoPositions.push_back(at);
    if (id == "01wb")
        m_audioUnits += m_header.audioSampleSize ? size / m_header.audioSampleSize : 1;
    // The offset is cut to 32 bits, counted from the file start, as idx1 holds it.
    m_chunks.push_back({std::string(id), static_cast<uint32_t>(at), size});
    return at;
}

// Raw bytes are not recorded, so index(base) lists no record for them.
int64_t AviWriter::raw(std::string_view bytes) {
    const int64_t at = m_position;
    append(std::string(bytes));
    return at;
}

// Any position, forward or back: a later write lands there, and the skipped bytes stay a hole
// unless something fills them.
void AviWriter::skipTo(int64_t position) { m_position = position; }

int64_t AviWriter::index(IndexBase base) {
    std::vector<IndexRecord> records = m_chunks;
    if (base == IndexBase::Movi)
        for (auto& r : records) r.offset -= static_cast<uint32_t>(m_moviPosition);
    return index(records);
}

int64_t AviWriter::index(const std::vector<IndexRecord>& records) {
    // Only the first idx1 fixes where movi ends, so the movi list never includes an index.
    if (m_moviEnd < 0) m_moviEnd = m_position;
    const int64_t at = m_position;
    std::string bytes = "idx1";
    put32(bytes, static_cast<uint32_t>(records.size() * 16));
    for (const auto& r : records) {
        bytes += r.id;
        put32(bytes, r.flags);
        put32(bytes, r.offset);
        put32(bytes, r.size);
    }
    append(bytes);
    return at;
}

void AviWriter::finish(std::optional<int64_t> totalSize) {
    // Set first, so the destructor does not run finish again even when this call throws.
    m_finished = true;
    const int64_t end = totalSize.value_or(m_position);
    // Extends with a hole or cuts off anything written past totalSize.
    if (::ftruncate(m_fd, end) != 0) throw std::runtime_error("cannot size the AVI file");
    const uint32_t frames =
        m_header.frameCount.value_or(static_cast<uint32_t>(m_videoPositions.size()));
    // The RIFF size leaves out its first 8 bytes and stops at 4 GiB − 1 for larger files; 48 is
    // avih's total frames and 140 the video stream's length.
    patch32(4, static_cast<uint32_t>(std::min<int64_t>(end - 8, UINT32_MAX)));
    patch32(48, frames);
    patch32(140, frames);
    if (m_audioLengthAt) patch32(m_audioLengthAt, static_cast<uint32_t>(m_audioUnits));
    // Without an index, movi runs to the current end of the written data.
    const int64_t moviEnd = m_moviEnd < 0 ? m_position : m_moviEnd;
    patch32(m_moviSizeAt,
            static_cast<uint32_t>(std::min<int64_t>(moviEnd - m_moviPosition, UINT32_MAX)));
}

}  // namespace splicor::testing
