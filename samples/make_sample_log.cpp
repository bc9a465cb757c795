// Writes the bundled sample: a 90-minute movie at 25 fps, about 2000 kbps of video.
#include <cstdio>
#include <fstream>

#include "SampleLog.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_log OUTPUT\n");
        return 64;
    }
    const std::string log =
        splicor::samples::encoderLog(splicor::samples::movieFrameBits(135000, 2000.0, 25.0, 2026));
    std::ofstream out(argv[1], std::ios::binary);
    out.write(log.data(), static_cast<std::streamsize>(log.size()));
    return out ? 0 : 1;
}
