/*
 * Exercises the splitting planner: the overall-bits sum, the frame search over bit positions, the
 * CD-size text reader, and computePlan. computePlan turns a frame count, frame rate, movie bytes,
 * audio rate, an optional position list and CD options into a CD count, a part size and up to
 * three cut frames. uniformPositions builds lists at a fixed rate, so expected cuts can be worked
 * out by hand. Besides worked numbers, the tests check properties such as cuts never falling as
 * targets rise and cuts staying inside the movie.
 */
#include "planning/Plan.h"

#include <gtest/gtest.h>

#include <random>

namespace splicor {
namespace {

// Entry i is bitsPerFrame × (i + 1), the position at the end of frame i; at 80000 bits every frame
// is 10000 bytes.
std::vector<int64_t> uniformPositions(size_t frames, int64_t bitsPerFrame) {
    std::vector<int64_t> positions(frames);
    for (size_t i = 0; i < frames; ++i) positions[i] = bitsPerFrame * static_cast<int64_t>(i + 1);
    return positions;
}

// The audio share is frames / fps × rate, rounded half to even, and it is added to the third
// argument. 250 frames at 25 fps is 10 s, so 128000 × 10 = 1280000 joins 1000000 to make 2280000.
TEST(OverallBits, AudioOverTheFramesIsAddedToTheData) {
    EXPECT_EQ(getOvrBits(250, 128000, 1000000, 25), 2280000);
    EXPECT_EQ(getOvrBits(1, 1, 0, 2), 0);  // 0.5 rounds to even
    EXPECT_EQ(getOvrBits(3, 1, 0, 2), 2);  // 1.5 rounds to even
    EXPECT_EQ(getOvrBits(0, 128000, 77, 25), 77);
}

// With three or fewer entries the answer is n / 2 for targets at both int64 extremes over all-zero
// positions, so no entry's value decides it.
TEST(FrameSearch, ShortListsAnswerWithoutReadingAnEntry) {
    for (size_t n = 0; n <= 3; ++n) {
        const std::vector<int64_t> positions(n, 0);
        EXPECT_EQ(getFrame(INT64_MIN, positions, 0, 25), n / 2) << n;
        EXPECT_EQ(getFrame(INT64_MAX, positions, 0, 25), n / 2) << n;
    }
}

// With 8 entries the result must stay within 1..7 and within one frame of k.
TEST(FrameSearch, APowerOfTwoHalfLandsNextToTheCrossing) {
    const auto positions = uniformPositions(8, 100);  // steps 2 and 1
    for (int64_t target = 0; target <= 900; target += 50) {
        const uint32_t frame = getFrame(target, positions, 0, 25);
        EXPECT_GE(frame, 1u);
        EXPECT_LE(frame, 7u);
        const int64_t k = target / 100;  // first index whose position exceeds the target
        if (k >= 1 && k <= 7) {
            EXPECT_GE(frame, k - 1) << target;
            EXPECT_LE(frame, k) << target;
        }
    }
}

// 5745600000 is 67500 frames of 80000 bits plus 2700 s of 128000 bps audio, yet the search answers
// 67492. The extremes land at 8 and 134992, which pins the offset at both ends.
TEST(FrameSearch, TheDroppedRemaindersShiftTheResult) {
    const auto positions = uniformPositions(135000, 80000);
    EXPECT_EQ(getFrame(5745600000, positions, 128000, 25), 67492u);  // exact crossing at 67,500
    EXPECT_EQ(getFrame(INT64_MIN, positions, 128000, 25), 8u);
    EXPECT_EQ(getFrame(INT64_MAX, positions, 128000, 25), 134992u);

    // The seeded random part sorts 2000 targets and requires that the frame never drops as the
    // target grows.
    std::mt19937_64 random(1);
    std::vector<int64_t> targets(2000);
    for (auto& t : targets) t = static_cast<int64_t>(random() % 12000000000ULL);
    std::sort(targets.begin(), targets.end());
    uint32_t previous = 0;
    for (int64_t target : targets) {
        const uint32_t frame = getFrame(target, positions, 128000, 25);
        EXPECT_GE(frame, previous) << "a larger target gave a smaller frame at " << target;
        previous = frame;
    }
}

// Only leading digits count. Text after them is ignored, and with no leading digits the result is
// 0.
TEST(CdSizeText, TakesTheLeadingWholeNumber) {
    EXPECT_EQ(cdSizeFromText("700"), 700);
    EXPECT_EQ(cdSizeFromText("650 MB"), 650);
    EXPECT_EQ(cdSizeFromText(""), 0);
    EXPECT_EQ(cdSizeFromText("MB"), 0);
}

// cuts uses 0 for an unused cut. half allows half CDs; first asks for the half-first layout.
struct PlanCase {
    const char* name;
    int64_t bitsPerFrame;  // 0: no positions, only MovieBytes
    int64_t movieBytes;
    int32_t audio;
    int64_t cdSize;
    bool half;
    bool first;
    double cdCount;
    int64_t partBytes;
    int64_t sizePerCd;
    std::array<uint32_t, 3> cuts;
};

// Every case has 135000 frames at 25 fps. In the first, 1350000000 bytes plus 5400 s of 128000 bps
// audio (86400000 bytes) give 1436400000, half of that is 718200000, and the cut is the 67492 seen
// above. With half CDs the part is the total over the count: 2193750000 / 3.5 = 626785714. A movie
// of exactly one CD's bytes needs two CDs, while one byte less fits on one.
TEST(SplitPlan, WorkedExamplesOfNinetyMinutesAtTwentyFive) {
    const PlanCase cases[] = {
        {"2 CDs of 700", 80000, 1350000000, 128000, 700, false, false, 2, 718200000, 685, {67492, 0, 0}},
        {"2 CDs, half first", 80000, 1350000000, 128000, 700, true, true, 2, 718200000, 685, {33742, 101242, 0}},
        {"1.5 CDs of 900", 80000, 1350000000, 0, 900, true, false, 1.5, 900000000, 858, {90000, 0, 0}},
        {"1.5 CDs, half first", 80000, 1350000000, 0, 900, true, true, 1.5, 900000000, 858, {45000, 0, 0}},
        {"3.5 CDs of 650", 130000, 2193750000, 0, 650, true, false, 3.5, 626785714, 598, {38570, 77142, 115714}},
        {"4 CDs of 650", 130000, 2193750000, 0, 650, false, false, 4, 548437500, 523, {33742, 67492, 101242}},
        {"3.5 CDs of 650, half first", 130000, 2193750000, 0, 650, true, true, 3.5, 626785714, 598,
         {19284, 57856, 96428}},
        {"half a CD", 0, 300000000, 0, 700, true, false, 0.5, 600000000, 286, {0, 0, 0}},
        {"one CD", 0, 300000000, 0, 700, false, false, 1, 300000000, 286, {0, 0, 0}},
        {"first half ignored without half CDs", 0, 300000000, 0, 700, false, true, 1, 300000000, 286, {0, 0, 0}},
        {"exactly one CD does not fit on one", 0, 734003200, 0, 700, false, false, 2, 367001600, 350, {0, 0, 0}},
        {"exactly one CD, half CDs", 0, 734003200, 0, 700, true, false, 1.5, 489335467, 467, {0, 0, 0}},
        {"one byte less fits", 0, 734003199, 0, 700, false, false, 1, 734003199, 700, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        // A bitsPerFrame of 0 gives no position list, so only movieBytes feeds the plan and every
        // cut stays 0.
        const auto positions = c.bitsPerFrame ? uniformPositions(135000, c.bitsPerFrame) : std::vector<int64_t>{};
        PlanInputs in{135000, 25, c.movieBytes, c.audio, &positions, c.cdSize, c.half, c.first};
        const Plan plan = computePlan(in);
        EXPECT_EQ(plan.runningTime, "1:30:00") << c.name;
        EXPECT_EQ(plan.CdCount, c.cdCount) << c.name;
        EXPECT_EQ(plan.PartBytes, c.partBytes) << c.name;
        EXPECT_EQ(plan.SizePerCdMB, c.sizePerCd) << c.name;
        EXPECT_EQ(plan.cuts, c.cuts) << c.name;
        // The layout is reported only when half CDs are allowed and the first flag is set.
        EXPECT_EQ(plan.HalfFirstLayout, c.half && c.first) << c.name;
    }
}

// 80000 bits per frame × 25 fps / 1000 gives the 2000 kbps.
TEST(SplitPlan, BitrateAndTotalOfTheFirstExample) {
    const auto positions = uniformPositions(135000, 80000);
    const Plan plan = computePlan({135000, 25, 1350000000, 128000, &positions, 700, false, false});
    EXPECT_EQ(plan.VideoKbps, 2000);
    EXPECT_EQ(plan.TotalBytes, 1436400000);
}

// 3000000000 + 86400000 = 3086400000 bytes do not fit on four 650 MB CDs, so CdCount is 0 and no
// cuts are made. Bitrate and total are still filled: 3000000000 × 8 / 5400 s / 1000 = 4444.
TEST(SplitPlan, TooBigForFourCdsStillShowsTheBitrate) {
    const Plan plan = computePlan({135000, 25, 3000000000, 128000, nullptr, 650, true, true});
    EXPECT_FALSE(plan.fits());
    EXPECT_EQ(plan.CdCount, 0);
    EXPECT_EQ(plan.TotalBytes, 3086400000);
    EXPECT_EQ(plan.VideoKbps, 4444);
    EXPECT_EQ(plan.cuts, (std::array<uint32_t, 3>{0, 0, 0}));
}

// An index may list more frames than the header counts; a cut is a frame of the movie, so a
// plan whose cut would fall beyond the last frame is no plan at all.
TEST(SplitPlan, ACutBeyondTheLastFrameMeansNoPlan) {
    const auto positions = uniformPositions(5000000, 3200);  // 400 bytes a record
    // There are only 10 movie frames against 5000000 entries. The CD count still comes out as 3,
    // but a cut would pass frame 9, so fits() is false and all cuts stay 0.
    const Plan plan = computePlan({10, 25, 2000000000, 128000, &positions, 700, false, false});
    EXPECT_EQ(plan.CdCount, 3);
    EXPECT_FALSE(plan.fits());
    EXPECT_EQ(plan.cuts, (std::array<uint32_t, 3>{0, 0, 0}));
    EXPECT_NE(plan.cannotPlan.find("beyond the last frame (9)"), std::string::npos) << plan.cannotPlan;

    // The fifth argument caps the search at a frame count. A target past the cap yields nullopt,
    // and a cap equal to the list size acts like no cap.
    EXPECT_EQ(getFrame(INT64_MAX, positions, 0, 25, 10), std::nullopt);
    EXPECT_EQ(getFrame(INT64_MIN, positions, 0, 25, 5000000), getFrame(INT64_MIN, positions, 0, 25));
    // A list that matches the movie keeps every cut as before.
    const auto matching = uniformPositions(135000, 80000);
    const Plan same = computePlan({135000, 25, 1350000000, 128000, &matching, 700, false, false});
    EXPECT_TRUE(same.fits());
    EXPECT_EQ(same.cuts, (std::array<uint32_t, 3>{67492, 0, 0}));
}

TEST(SplitPlan, NoCdSizeFitsNothing) {
    // A CD size of 0 makes even a one-byte movie fail.
    EXPECT_FALSE(computePlan({135000, 25, 1, 0, nullptr, 0, true, false}).fits());
}

// Which multiples of a part each CD count and layout cuts at, on a list whose half is a power
// of two so that every search lands within a frame of its crossing.
TEST(SplitPlan, CutTargetsFollowTheCdCountAndLayout) {
    // 131072 is 2^17, so each halving of the search stays exact.
    constexpr size_t frames = 131072;
    constexpr int64_t bytesPerFrame = 1024;
    const auto positions = uniformPositions(frames, bytesPerFrame * 8);
    constexpr int64_t movieBytes = frames * bytesPerFrame;  // 128 MB
    struct Row {
        double cdCount;
        bool halfFirst;
        std::vector<double> partsAt;  // cut targets in units of a part
    };
    // Without the half-first layout cuts fall at whole parts; with it they move by half a part,
    // except at 4 CDs.
    const Row rows[] = {
        {0.5, false, {}},          {0.5, true, {}},
        {1, false, {}},            {1, true, {0.5}},
        {1.5, false, {1}},         {1.5, true, {0.5}},
        {2, false, {1}},           {2, true, {0.5, 1.5}},
        {2.5, false, {1, 2}},      {2.5, true, {0.5, 1.5}},
        {3, false, {1, 2}},        {3, true, {0.5, 1.5, 2.5}},
        {3.5, false, {1, 2, 3}},   {3.5, true, {0.5, 1.5, 2.5}},
        {4, false, {1, 2, 3}},     {4, true, {1, 2, 3}},
    };
    for (const auto& row : rows) {
        // CDs sized so that the movie needs exactly cdCount of them.
        const bool half = row.cdCount != static_cast<int>(row.cdCount) || row.halfFirst;
        // The CD size in MB is 128 / (cdCount − 0.25). For 2 CDs that is 128 / 1.75 = 73 MB: 1.5 ×
        // 73 = 109.5 is too small for the 128 MB movie, while 2 × 73 = 146 holds it.
        const auto cdSize = static_cast<int64_t>(128 / (row.cdCount - 0.25));
        const Plan plan = computePlan({static_cast<uint32_t>(frames), 25, movieBytes, 0, &positions, cdSize,
                                       half, row.halfFirst});
        ASSERT_EQ(plan.CdCount, row.cdCount) << row.cdCount << " " << row.halfFirst;
        for (size_t k = 0; k < 3; ++k) {
            if (k >= row.partsAt.size()) {
                EXPECT_EQ(plan.cuts[k], 0u) << row.cdCount << " " << row.halfFirst << " cut " << k;
                continue;
            }
            // Each frame holds 1024 bytes, so a target of partsAt × PartBytes falls at that many
            // bytes divided by 1024. The 2-frame tolerance allows for the search landing beside
            // its crossing.
            const double expected = row.partsAt[k] * static_cast<double>(plan.PartBytes) / bytesPerFrame;
            EXPECT_NEAR(plan.cuts[k], expected, 2.0) << row.cdCount << " " << row.halfFirst << " cut " << k;
        }
    }
}

}  // namespace
}  // namespace splicor
