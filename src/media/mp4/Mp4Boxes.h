// Big-endian fields and box headers, for reading the MP4 reader's boxes and composing a part's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace splicor::media::mp4 {

inline uint32_t be16(const unsigned char* p) { return uint32_t{p[0]} << 8 | p[1]; }
inline uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline uint64_t be64(const unsigned char* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

constexpr uint32_t tagOf(const char (&tag)[5]) {
    return uint32_t{static_cast<unsigned char>(tag[0])} << 24 |
           uint32_t{static_cast<unsigned char>(tag[1])} << 16 |
           uint32_t{static_cast<unsigned char>(tag[2])} << 8 |
           uint32_t{static_cast<unsigned char>(tag[3])};
}

// One box inside a parent's bytes: its type and where its header and body lie.
struct Box {
    uint32_t type = 0;
    size_t start = 0;   // of the header, from the parent's bytes' start
    size_t header = 0;  // 8, or 16 with a 64-bit size
    size_t size = 0;    // header and body
    size_t bodyStart() const { return start + header; }
    size_t bodySize() const { return size - header; }
};

// The boxes of bytes [from, to) of data one after another; none when one overruns the range
// (a size of 0 runs to its end, as at a file's top level).
inline std::optional<std::vector<Box>> boxesIn(const unsigned char* data, size_t from, size_t to) {
    std::vector<Box> boxes;
    size_t at = from;
    while (at < to) {
        if (to - at < 8) return std::nullopt;
        Box box;
        box.start = at;
        box.type = be32(data + at + 4);
        uint64_t size = be32(data + at);
        box.header = 8;
        if (size == 1) {
            if (to - at < 16) return std::nullopt;
            size = be64(data + at + 8);
            box.header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        if (size < box.header || size > to - at) return std::nullopt;
        box.size = static_cast<size_t>(size);
        boxes.push_back(box);
        at += box.size;
    }
    return boxes;
}

inline void put8(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
}
inline void put16(std::vector<unsigned char>& out, uint32_t v) {
    put8(out, v >> 8);
    put8(out, v);
}
inline void put32(std::vector<unsigned char>& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}
inline void put64(std::vector<unsigned char>& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v >> 32));
    put32(out, static_cast<uint32_t>(v));
}
inline void setBe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
inline void setBe64(unsigned char* p, uint64_t v) {
    setBe32(p, static_cast<uint32_t>(v >> 32));
    setBe32(p + 4, static_cast<uint32_t>(v));
}

}  // namespace splicor::media::mp4
