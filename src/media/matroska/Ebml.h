// EBML's variable-length numbers and elements, read from memory and written into it.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace splicor::media::matroska {

using Bytes = std::vector<unsigned char>;

// A size whose bits are all ones: the element runs to where its parent's next child starts.
inline constexpr uint64_t kUnknownSize = UINT64_MAX;

struct Span {
    const unsigned char* data = nullptr;
    size_t size = 0;

    Span from(size_t offset) const {
        return offset <= size ? Span{data + offset, size - offset} : Span{};
    }
    Span first(size_t count) const { return Span{data, count < size ? count : size}; }
    uint64_t uint() const {
        uint64_t value = 0;
        for (size_t i = 0; i < size && i < 8; ++i) value = value << 8 | data[i];
        return value;
    }
    double real() const {
        if (size == 4) {
            const uint32_t bits = static_cast<uint32_t>(uint());
            float value;
            std::memcpy(&value, &bits, 4);
            return value;
        }
        if (size == 8) {
            const uint64_t bits = uint();
            double value;
            std::memcpy(&value, &bits, 8);
            return value;
        }
        return 0;
    }
    std::string text() const {
        std::string value(reinterpret_cast<const char*>(data), size);
        return value.substr(0, value.find('\0'));
    }
};

// The length of a variable-length number from its first byte; 0 for a zero byte.
inline size_t vintLength(unsigned char first) {
    for (size_t length = 1; length <= 8; ++length)
        if (first & (0x80 >> (length - 1))) return length;
    return 0;
}

// An element ID with its marker bits (1 to 4 bytes); `used` gets its length.
inline std::optional<uint32_t> readId(Span span, size_t& used) {
    if (span.size == 0) return std::nullopt;
    const size_t length = vintLength(span.data[0]);
    if (length == 0 || length > 4 || length > span.size) return std::nullopt;
    used = length;
    return static_cast<uint32_t>(span.first(length).uint());
}

// A size without its marker, kUnknownSize when all its bits are ones.
inline std::optional<uint64_t> readSize(Span span, size_t& used) {
    if (span.size == 0) return std::nullopt;
    const size_t length = vintLength(span.data[0]);
    if (length == 0 || length > span.size) return std::nullopt;
    used = length;
    const uint64_t mask = length == 8 ? 0xFFFFFFFFFFFFFFull : (uint64_t{1} << (7 * length)) - 1;
    const uint64_t value = span.first(length).uint() & mask;
    return value == mask ? kUnknownSize : value;
}

inline size_t idLength(uint32_t id) {
    return id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
}

inline void putId(Bytes& out, uint32_t id) {
    for (size_t i = idLength(id); i-- > 0;)
        out.push_back(static_cast<unsigned char>(id >> (8 * i)));
}

// Sizes are written 8 bytes long, so that a part's layout does not hang on their values.
inline constexpr size_t kSizeBytes = 8;
inline void putSize(Bytes& out, uint64_t size) {
    out.push_back(0x01);
    for (int i = 6; i >= 0; --i) out.push_back(static_cast<unsigned char>(size >> (8 * i)));
}

// An unsigned integer element of 8 bytes.
inline constexpr size_t kUintBytes = 8;
inline void putUint(Bytes& out, uint32_t id, uint64_t value) {
    putId(out, id);
    out.push_back(0x80 | kUintBytes);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
inline size_t uintBytes(uint32_t id) { return idLength(id) + 1 + kUintBytes; }

inline void putFloat(Bytes& out, uint32_t id, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    putId(out, id);
    out.push_back(0x88);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

// A master element's header; its size is patched by endMaster once the body is written.
inline size_t beginMaster(Bytes& out, uint32_t id) {
    putId(out, id);
    const size_t at = out.size();
    putSize(out, 0);
    return at;
}
inline void endMaster(Bytes& out, size_t at) {
    const uint64_t size = out.size() - at - kSizeBytes;
    for (int i = 6; i >= 0; --i) out[at + 7 - i] = static_cast<unsigned char>(size >> (8 * i));
}
inline size_t masterBytes(uint32_t id) { return idLength(id) + kSizeBytes; }

// The children of an element's body: (id, the child's whole bytes, its data).
template <typename Visit>
bool eachChild(Span body, Visit visit) {
    size_t at = 0;
    while (at < body.size) {
        const Span rest = body.from(at);
        size_t idBytes = 0, sizeBytes = 0;
        const std::optional<uint32_t> id = readId(rest, idBytes);
        const std::optional<uint64_t> size =
            id ? readSize(rest.from(idBytes), sizeBytes) : std::nullopt;
        if (!size || *size == kUnknownSize || *size > rest.size - idBytes - sizeBytes) return false;
        const size_t whole = idBytes + sizeBytes + static_cast<size_t>(*size);
        visit(*id, rest.first(whole),
              rest.from(idBytes + sizeBytes).first(static_cast<size_t>(*size)));
        at += whole;
    }
    return true;
}

inline void append(Bytes& out, Span bytes) {
    out.insert(out.end(), bytes.data, bytes.data + bytes.size);
}

}  // namespace splicor::media::matroska
