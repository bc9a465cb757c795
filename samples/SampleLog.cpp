// Writes DivX 5 two-pass logs.
#include "SampleLog.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace splicor::samples {

std::string encoderLog(const std::vector<int64_t>& frameBits, int64_t announcedTotal) {
    std::string log;
    log.reserve(frameBits.size() * 40 + 200);
    log += "##DivX 5.0.5 two-pass statistics\r\n";
    log += "nframes " + std::to_string(announcedTotal) + "\r\n";
    log += "width 640 height 272\r\n";
    log += "fps 25000/1000\r\n";
    log += "quality 5 bframes 1\r\n";
    for (size_t i = 0; i < frameBits.size(); ++i) {
        const int64_t bits = frameBits[i];
        const char type = i % 250 == 0 ? 'I' : (i % 3 == 1 ? 'B' : 'P');
        // A seventh of the bits goes to the last field and the rest to the field before it; 700
        // bits give 600 and 100. A negative size gives 0.
        const int64_t motion = std::max<int64_t>(0, bits / 7);
        log += std::to_string(i);
        log += '\t';
        log += type;
        log += "\t3\t";
        log += std::to_string(bits);
        log += '\t';
        log += std::to_string(bits - motion);
        log += '\t';
        log += std::to_string(motion);
        log += "\r\n";
    }
    return log;
}

std::vector<int64_t> movieFrameBits(uint32_t frames, double averageKbps, double frameRate,
                                    uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> drift(0.0, 0.02);
    std::uniform_real_distribution<double> noise(0.85, 1.15);
    std::uniform_int_distribution<int> sceneLength(40, 900);
    std::vector<double> weights(frames);
    double complexity = 1.0;
    int untilCut = sceneLength(random);
    for (uint32_t i = 0; i < frames; ++i) {
        // Complexity drifts by a random factor near 1 and stays within 0.25 to 4.
        complexity = std::clamp(complexity * std::exp(drift(random)), 0.25, 4.0);
        bool intra = i % 250 == 0;
        // At a scene cut the frame becomes intra, a new scene length is drawn and the complexity
        // jumps.
        if (--untilCut <= 0) {
            intra = true;
            untilCut = sceneLength(random);
            complexity = std::clamp(complexity * noise(random) * noise(random), 0.25, 4.0);
        }
        const double kind = intra ? 6.0 : (i % 3 == 1 ? 0.6 : 1.0);
        weights[i] = complexity * kind * noise(random);
    }
    double sum = 0;
    for (double w : weights) sum += w;
    // 1000 kbps at 25 fps over 250 frames gives 10,000,000 bits, shared out by weight. The floor
    // of 8 bits and the rounding can move the sum slightly off this total.
    const double totalBits = averageKbps * 1000.0 * frames / frameRate;
    std::vector<int64_t> bits(frames);
    for (uint32_t i = 0; i < frames; ++i)
        bits[i] = std::max<int64_t>(8, std::llround(weights[i] / sum * totalBits));
    return bits;
}

}  // namespace splicor::samples
