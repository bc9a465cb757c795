// Fuzzes the AVI chunk copy: the input is the source file. Reading it must decline (none) or give
// chunks inside the file; writing its parts, whole and cut at its first key frame behind frame
// 0, must give parts, or decline or throw MediaError and leave nothing behind.
#include <filesystem>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "media/avi/AviCopy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace splicor;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string source = fuzz::scratch().write("input.avi", bytes);
    const std::string out = fuzz::scratch().path("out");
    std::error_code error;
    std::filesystem::remove_all(out, error);
    std::filesystem::create_directory(out);

    const std::optional<media::AviChunkSizes> sizes = media::aviChunkSizes(source);
    if (!sizes) return 0;
    int64_t total = 0;
    for (const PacketSize& packet : sizes->packets) total += packet.bytes + 8;
    FUZZ_CHECK(total <= static_cast<int64_t>(size));
    std::vector<uint32_t> cuts;
    for (const uint32_t key : sizes->keyFrames)
        if (key > 0) {
            cuts.push_back(key);
            break;
        }
    for (const std::vector<uint32_t>& cut : {std::vector<uint32_t>{}, cuts}) {
        try {
            const auto parts =
                media::copyAviParts(source, cut, out, "part", true, nullptr, {}, 64 * 1024);
            // Chunks not where the index says: declined, nothing written.
            FUZZ_CHECK(parts.has_value() || fuzz::entries(out) == 0);
            if (!parts) continue;
            FUZZ_CHECK(parts->size() == cut.size() + 1);
            for (const media::WrittenPart& part : *parts)
                FUZZ_CHECK(static_cast<int64_t>(std::filesystem::file_size(part.path)) ==
                           part.bytes);
        } catch (const media::MediaError&) {
            FUZZ_CHECK(fuzz::entries(out) == 0);
        }
        std::filesystem::remove_all(out, error);
        std::filesystem::create_directory(out);
    }
    return 0;
}
