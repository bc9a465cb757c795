// Fuzzes the Matroska reader and copy: the input is the source file. Reading it must decline
// (with a reason) or give blocks inside the file and packets inside their blocks; writing its
// parts, whole and cut at its first key frame behind frame 0, must give parts exactly their
// predicted size, or decline or throw MediaError and leave nothing behind.
#include <filesystem>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "media/matroska/MatroskaCopy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace splicor;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzz::scratch().write("input.mkv", bytes);
    const std::string out = fuzz::scratch().path("out");
    std::error_code error;
    std::filesystem::remove_all(out, error);
    std::filesystem::create_directory(out);

    const media::SourceFile file(path);
    std::string declined;
    const std::optional<media::matroska::Source> source =
        media::matroska::readSource(file, declined);
    if (!source) return 0;
    for (uint32_t b = 0; b < source->blocks.size(); ++b)
        FUZZ_CHECK(source->blocks[b].size > 0 &&
                   source->start(b) + source->blocks[b].size <= static_cast<int64_t>(size));
    for (const media::MediaPacket& packet : source->index.packets)
        FUZZ_CHECK(packet.size >= 0 && packet.position + packet.size <= static_cast<int64_t>(size));
    if (!media::matroska::declineReason(*source).empty()) return 0;
    const media::matroska::PartSizes sizes(*source);
    std::vector<uint32_t> cuts;
    for (size_t f = 1; f < source->videoBlocks.size(); ++f)
        if (source->frameBlock(f).key()) {
            cuts.push_back(static_cast<uint32_t>(f));
            break;
        }
    for (const std::vector<uint32_t>& cut : {std::vector<uint32_t>{}, cuts}) {
        try {
            const auto parts =
                media::matroska::copyParts(file, cut, out, "part", true, nullptr, {}, &declined);
            FUZZ_CHECK(parts.has_value() || fuzz::entries(out) == 0);
            if (!parts) continue;
            FUZZ_CHECK(parts->size() == cut.size() + 1);
            for (const media::WrittenPart& part : *parts) {
                const auto bytesOnDisk =
                    static_cast<int64_t>(std::filesystem::file_size(part.path));
                FUZZ_CHECK(bytesOnDisk == part.bytes);
                FUZZ_CHECK(bytesOnDisk ==
                           sizes.bytes(static_cast<uint32_t>(part.firstFrame),
                                       static_cast<uint32_t>(part.firstFrame + part.frames)));
            }
        } catch (const media::MediaError&) {
            FUZZ_CHECK(fuzz::entries(out) == 0);
        }
        std::filesystem::remove_all(out, error);
        std::filesystem::create_directory(out);
    }
    return 0;
}
