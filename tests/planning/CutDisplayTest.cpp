// The geometry of the result display: markers, cut fields, part labels and the CD picture.
#include <gtest/gtest.h>

#include "planning/CutDisplay.h"

namespace splicor {
namespace {

constexpr uint32_t kFrames = 135000;  // 1:30:00 at 25 fps

CutDisplayWidths widths(int endLabelLeft, std::array<int, 4> partLabels = {37, 37, 37, 37}) {
    CutDisplayWidths w;
    w.fields = {49, 49, 49};
    w.partLabels = partLabels;
    w.endLabelLeft = endLabelLeft;
    return w;
}

TEST(CutDisplay, OneCut) {
    const std::array<uint32_t, 3> cuts = {67492, 0, 0};
    const CutDisplayGeometry g = cutDisplayGeometry(kFrames, cuts, widths(301));
    EXPECT_EQ(g.markerLefts, (std::array<int, 3>{175, 337, 337}));
    EXPECT_EQ(g.fieldLefts[0], 152);
    EXPECT_EQ(partTimeTexts(kFrames, cuts, 25),
              (std::array<std::string, 4>{"0:44:59", "0:45:00", "1:30:00", "1:30:00"}));
    // Part 1 spans 15 … 175: (175 − 15 − 37) div 2 + 16.
    EXPECT_EQ(g.partLabelLefts[0], 77);
}

TEST(CutDisplay, ThreeCutsMoveTheThirdFieldOffTheEndLabel) {
    const std::array<uint32_t, 3> cuts = {38570, 77142, 115714};
    const CutDisplayGeometry g = cutDisplayGeometry(kFrames, cuts, widths(301));
    EXPECT_EQ(g.markerLefts, (std::array<int, 3>{106, 199, 291}));
    EXPECT_EQ(g.fieldLefts, (std::array<int, 3>{83, 176, 249}));
    EXPECT_EQ(partTimeTexts(kFrames, cuts, 25),
              (std::array<std::string, 4>{"0:25:42", "0:25:42", "0:25:42", "0:12:51"}));
    EXPECT_EQ(g.partLabelLefts, (std::array<int, 4>{43, 135, 227, 297}));

    // 268 + 49 + 3 = 320 just fits a label at 320; one pixel less moves the field.
    EXPECT_EQ(cutDisplayGeometry(kFrames, cuts, widths(320)).fieldLefts[2], 268);
    EXPECT_EQ(cutDisplayGeometry(kFrames, cuts, widths(319)).fieldLefts[2], 267);
}

TEST(CutDisplay, MarkerAtTheCutsShareOfTheBar) {
    // Half of 1024 frames is 161.5 pixels, rounded to 162.
    EXPECT_EQ(cutDisplayGeometry(1024, {512, 0, 0}, widths(301)).markerLefts,
              (std::array<int, 3>{176, 337, 337}));
    // A single frame: every marker at the bar's end.
    EXPECT_EQ(cutDisplayGeometry(1, {0, 0, 0}, widths(301)).markerLefts,
              (std::array<int, 3>{337, 337, 337}));
}

TEST(CutDisplay, CentringDividesTowardZero) {
    EXPECT_EQ(centredLeft(15, 175, 37), 77);
    EXPECT_EQ(centredLeft(15, 175, 38), 77);
    // A label wider than its stretch: (2 − 49) div 2 = −23, not −24.
    EXPECT_EQ(centredLeft(335, 337, 49), 313);
}

TEST(CutDisplay, PartTimesAreUnsignedDifferences) {
    // A later cut before an earlier one wraps around 2^32 frames, shown modulo 24 hours.
    const auto texts = partTimeTexts(1000, {500, 400, 0}, 25);
    EXPECT_EQ(texts[0], "0:00:20");
    EXPECT_EQ(texts[1], "9:51:27");  // 4,294,967,196 frames
    EXPECT_EQ(texts[2], "0:00:24");
}

TEST(CutDisplay, CdPictureWidths) {
    const double counts[] = {0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4};
    const int layoutOff[] = {13, 30, 43, 60, 73, 90, 103, 120};
    const int layoutOn[] = {16, 29, 46, 59, 76, 89, 106, 119};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(cdPictureWidth(false, counts[i]), layoutOff[i]) << counts[i];
        EXPECT_EQ(cdPictureWidth(true, counts[i]), layoutOn[i]) << counts[i];
    }
}

}  // namespace
}  // namespace splicor
