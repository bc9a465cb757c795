// Fuzzes the MP4 reader and copy: the input is the source file. Reading it must decline or give
// samples inside the file; writing its parts, whole and cut at its first key frame behind frame
// 0, must give parts of exactly their predicted size, or throw MediaError and leave nothing.
#include <filesystem>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "media/mp4/Mp4Copy.h"
#include "media/mp4/Mp4Walk.h"

namespace {

size_t entries(const std::string& dir) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace splicor;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string source = fuzz::scratch().write("input.mp4", bytes);
    const std::string out = fuzz::scratch().path("out");
    std::error_code error;
    std::filesystem::remove_all(out, error);
    std::filesystem::create_directory(out);

    const media::SourceFile file(source);
    std::string declined;
    std::optional<media::MediaIndex> index;
    try {
        index = media::mp4::readMp4Index(file.fd(), file.info().st_size, declined);
    } catch (const media::MediaError&) {
        return 0;  // a sample beyond the end
    }
    if (!index) return 0;
    for (const media::MediaPacket& packet : index->packets)
        FUZZ_CHECK(packet.position >= 0 && packet.position + packet.size <= int64_t(size));
    const std::optional<media::PartSizeInputs> sizes = media::mp4::mp4PartSizeInputs(source);
    if (!sizes) return 0;
    const auto frames = static_cast<uint32_t>(index->videoFrameCount);
    std::vector<uint32_t> cuts;
    for (const uint32_t key : *sizes->keyFrames)
        if (key > 0) {
            cuts.push_back(key);
            break;
        }
    for (const std::vector<uint32_t>& cut : {std::vector<uint32_t>{}, cuts}) {
        try {
            const auto parts =
                media::mp4::copyMp4Parts(file, cut, out, "part", true, nullptr, {}, &declined);
            FUZZ_CHECK(parts.has_value());
            FUZZ_CHECK(parts->size() == cut.size() + 1);
            for (size_t i = 0; i < parts->size(); ++i) {
                const media::WrittenPart& part = (*parts)[i];
                const uint32_t end = i + 1 < parts->size()
                                         ? static_cast<uint32_t>((*parts)[i + 1].firstFrame)
                                         : frames;
                FUZZ_CHECK(static_cast<int64_t>(std::filesystem::file_size(part.path)) ==
                           sizes->exactBytes(static_cast<uint32_t>(part.firstFrame), end));
            }
        } catch (const media::MediaError&) {
            FUZZ_CHECK(entries(out) == 0);
        }
        std::filesystem::remove_all(out, error);
        std::filesystem::create_directory(out);
    }
    return 0;
}
