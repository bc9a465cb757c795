// Fuzzes readMediaIndex: the first input byte picks the file's extension (AVI, Matroska, MP4),
// the rest is the file. It must return an index whose packets lie inside the file and whose
// frame numbers rise, or throw MediaError; nothing else.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "media/MediaIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace splicor;
    if (size < 1) return 0;
    static const char* const kNames[] = {"input.avi", "input.mkv", "input.mp4"};
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string path = fuzz::scratch().write(kNames[data[0] % 3], bytes);
    try {
        const media::MediaIndex index = media::readMediaIndex(path, nullptr, {});
        int64_t lastFrame = -1;
        for (const media::MediaPacket& packet : index.packets) {
            FUZZ_CHECK(packet.stream >= 0 &&
                       static_cast<size_t>(packet.stream) < index.streams.size());
            FUZZ_CHECK(packet.size >= 0);
            if (index.fromContainerIndex)
                FUZZ_CHECK(packet.position >= 0 &&
                           packet.position + packet.size <= static_cast<int64_t>(bytes.size()) + 8);
            if (packet.stream == index.videoStream) {
                FUZZ_CHECK(packet.frame > lastFrame);
                lastFrame = packet.frame;
            }
        }
        FUZZ_CHECK(index.videoFrameCount == lastFrame + 1);
    } catch (const media::MediaError&) {
    }
    return 0;
}
