// Writes DivX 5 two-pass logs: the bundled sample and the tests' fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace splicor::samples {

// A log with the given frame sizes in bits: a five-line header whose second line
// announces `announcedTotal` frames from its 9th character on, then one CR LF line per frame
// with the size in its 4th TAB field.
std::string encoderLog(const std::vector<int64_t>& frameBits, int64_t announcedTotal);
inline std::string encoderLog(const std::vector<int64_t>& frameBits) {
    return encoderLog(frameBits, static_cast<int64_t>(frameBits.size()));
}

// Frame sizes of a plausible two-pass movie: I frames every 250 frames and at scene cuts,
// P and B frames whose size follows the scene's complexity. Same seed, same movie.
std::vector<int64_t> movieFrameBits(uint32_t frames, double averageKbps, double frameRate,
                                    uint32_t seed);

}  // namespace splicor::samples
