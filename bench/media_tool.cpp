// A small driver of src/media for benchmarks and by hand: prints a file's packet index as CSV
// (stream,position,size,key,pts,dts,frame) or writes its parts at the given cut frames.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/MediaIndex.h"
#include "media/PartWriter.h"

using namespace splicor::media;

// The exit codes are 64 for wrong usage, 2 when a MediaError is thrown, and 0 on success.
int main(int argc, char** argv) {
    const std::string usage =
        "usage: media_tool index FILE | media_tool write FILE OUTDIR STEM [--force] CUT...\n";
    if (argc < 3) {
        std::fputs(usage.c_str(), stderr);
        return 64;
    }
    const std::string command = argv[1];
    try {
        // "index" needs exactly the file argument. Any extra argument falls through to the usage
        // message at the end.
        if (command == "index" && argc == 3) {
            const MediaIndex index = readMediaIndex(argv[2], nullptr, {});
            // The summary and stream lines start with "#" so they stand apart from the CSV rows.
            // %Lf takes the long double rate and duration.
            std::printf("# %s video=%d frames=%lld rate=%.6Lf duration=%.3Lf from_index=%d\n",
                        index.container.c_str(), index.videoStream,
                        static_cast<long long>(index.videoFrameCount), index.frameRate,
                        index.durationSeconds, index.fromContainerIndex ? 1 : 0);
            for (const MediaStream& s : index.streams)
                std::printf("# stream %s %d/%d\n", s.codecName.c_str(), s.timeBaseNum,
                            s.timeBaseDen);
            for (const MediaPacket& p : index.packets)
                std::printf("%d,%lld,%d,%d,%lld,%lld,%lld\n", p.stream,
                            static_cast<long long>(p.position), p.size, p.key ? 1 : 0,
                            static_cast<long long>(p.pts), static_cast<long long>(p.dts),
                            static_cast<long long>(p.frame));
            return 0;
        }
        // argv[2] is the source, argv[3] the output folder and argv[4] the stem. Every later
        // argument is either "--force" or a cut, in any order.
        if (command == "write" && argc >= 5) {
            bool force = false;
            std::vector<uint32_t> cuts;
            for (int i = 5; i < argc; ++i) {
                if (std::string(argv[i]) == "--force")
                    force = true;
                else
                    cuts.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
            }
            for (const WrittenPart& part :
                 writeParts(argv[2], cuts, argv[3], argv[4], force, nullptr, {}))
                std::printf("%s %lld bytes, %lld frames from %lld\n", part.path.c_str(),
                            static_cast<long long>(part.bytes), static_cast<long long>(part.frames),
                            static_cast<long long>(part.firstFrame));
            return 0;
        }
    } catch (const MediaError& error) {
        // Both commands take the file as argv[2], so the message names it.
        std::fprintf(stderr, "%s: %s\n", argv[2], error.what());
        return 2;
    }
    // This is reached for an unknown command or a wrong argument count, such as "write" with fewer
    // than three operands.
    std::fputs(usage.c_str(), stderr);
    return 64;
}
