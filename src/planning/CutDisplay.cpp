// Where the result display puts the markers, cut fields and part labels on the film strip.
#include "planning/CutDisplay.h"

#include "analysis/NumberText.h"

namespace splicor {

std::array<std::string, 4> partTimeTexts(uint32_t frameCount, const std::array<uint32_t, 3>& cuts,
                                         double frameRate) {
    std::array<uint32_t, 3> ends{};
    // A cut of 0 stands for no cut, and its part then ends at frameCount. For example, 1000 frames
    // with cuts {250, 500, 750} give four parts of 250 frames each.
    for (size_t k = 0; k < 3; ++k) ends[k] = cuts[k] != 0 ? cuts[k] : frameCount;
    // Unsigned differences, as the frame counts are: a wrap shows as a time modulo 24 hours.
    return {timeText(ends[0], frameRate), timeText(ends[1] - cuts[0], frameRate),
            timeText(ends[2] - cuts[1], frameRate), timeText(frameCount - cuts[2], frameRate)};
}

// The division truncates toward zero. For a=15, b=100, width=20: 65/2=32, plus 15 plus 1 gives 48.
int centredLeft(int a, int b, int width) { return (b - a - width) / 2 + a + 1; }

CutDisplayGeometry cutDisplayGeometry(uint32_t frameCount, const std::array<uint32_t, 3>& cuts,
                                      const CutDisplayWidths& widths) {
    CutDisplayGeometry geometry;
    for (size_t k = 0; k < 3; ++k) {
        const uint32_t end = cuts[k] != 0 ? cuts[k] : frameCount;
        // frameCount must not be 0. For example, cut 200 of 1000 frames gives 0.2×323=64.6, which
        // rounds to 65, plus 14 gives a marker at 79.
        const long double share = static_cast<long double>(end) / frameCount;
        geometry.markerLefts[k] = static_cast<int>(roundHalfEven(share * kBarWidth)) + 14;
        geometry.fieldLefts[k] = geometry.markerLefts[k] + 1 - widths.fields[k] / 2;
    }
    // Only the third field is moved, left, so that its right edge plus the gap stays at or before
    // the end label.
    if (geometry.fieldLefts[2] + widths.fields[2] + kEndLabelGap > widths.endLabelLeft)
        geometry.fieldLefts[2] = widths.endLabelLeft - widths.fields[2] - kEndLabelGap;

    // These five marks bound the four parts, from the bar's start (15) to its end (338).
    const std::array<int, 5> marks = {kBarLeft, geometry.markerLefts[0], geometry.markerLefts[1],
                                      geometry.markerLefts[2], kBarLeft + kBarWidth};
    for (size_t k = 0; k < 4; ++k)
        geometry.partLabelLefts[k] = centredLeft(marks[k], marks[k + 1], widths.partLabels[k]);
    return geometry;
}

int cdPictureWidth(bool halfFirstLayout, double cdCount) {
    const long double count = cdCount;
    const int64_t whole = truncToInt(count);
    const int64_t belowHalf = truncToInt(count - 0.5L);
    // hasHalf holds when whole and belowHalf agree. The half-first layout adds 16 and takes 13
    // more only without a half.
    const bool hasHalf = whole == belowHalf;
    if (halfFirstLayout) return static_cast<int>(belowHalf * 30 + 16 + (hasHalf ? 0 : 13));
    return static_cast<int>(whole * 30 + (hasHalf ? 13 : 0));
}

}  // namespace splicor
