#include <gtest/gtest.h>

#include <random>

#include "analysis/NumberText.h"
#include "planning/KeyFramePlan.h"
#include "planning/PartSizeModel.h"

namespace splicor {
namespace {

// A predictor over per-frame sizes with a fixed cost per part.
PartSizePredictor sumOf(const std::vector<int64_t>& frameBytes, int64_t perPart = 0) {
    std::vector<int64_t> before{0};
    for (int64_t bytes : frameBytes) before.push_back(before.back() + bytes);
    return [before, perPart](uint32_t first, uint32_t end) {
        return before[end] - before[first] + perPart;
    };
}

std::vector<uint32_t> every(uint32_t step, uint32_t frames) {
    std::vector<uint32_t> keys;
    for (uint32_t k = 0; k < frames; k += step) keys.push_back(k);
    return keys;
}

// 1000 frames, key frames every 250; every case worked out by hand.
TEST(KeyFramePlan, WorkedCasesWithKeyFramesEvery250) {
    const std::vector<int64_t> even(1000, 1000);
    std::vector<int64_t> uneven(1000, 500);
    std::fill(uneven.begin(), uneven.begin() + 500, 2000);  // a dense first half
    struct Case {
        const char* name;
        const std::vector<int64_t>& frames;
        std::vector<int64_t> capacities;
        std::vector<uint32_t> cuts;
        std::vector<int64_t> partBytes;
    };
    const Case cases[] = {
        // Halves of 500,000 bytes.
        {"two even parts", even, {600000, 600000}, {500}, {500000, 500000}},
        // One part must hold two stretches; of the three choices with 500,000 as the largest,
        // the cuts nearest 333⅓ and 666⅔ are 250 and 750.
        {"three parts of four stretches",
         even,
         {600000, 600000, 600000},
         {250, 750},
         {250000, 500000, 250000}},
        // 1,250,000 bytes: a cut at 250 gives 500,000 + 750,000, at 500 gives 1,000,000 + 250,000.
        {"uneven frames", uneven, {1000000, 1000000}, {250}, {500000, 750000}},
        // Only 250,000 fits a half part of 300,000 at either end: the middle takes 500,000.
        {"half, whole, half", even, {300000, 600000, 300000}, {250, 750}, {250000, 500000, 250000}},
        // With a half part first the balance would say 500, but 500,000 does not fit 300,000.
        {"half first forces the first cut", even, {300000, 800000}, {250}, {250000, 750000}},
        {"one part", even, {1000000}, {}, {1000000}},
    };
    for (const auto& c : cases) {
        const KeyFramePlan plan =
            planKeyFrameCuts(sumOf(c.frames), 1000, every(250, 1000), c.capacities);
        ASSERT_TRUE(plan.fits) << c.name << ": " << plan.reason;
        EXPECT_EQ(plan.cuts, c.cuts) << c.name;
        EXPECT_EQ(plan.partBytes, c.partBytes) << c.name;
        EXPECT_EQ(plan.capacities, c.capacities) << c.name;
    }
}

TEST(KeyFramePlan, SaysWhyNothingFitsAndWhatWould) {
    const auto predict = sumOf(std::vector<int64_t>(1000, 1000));
    const auto keys = every(250, 1000);

    const KeyFramePlan tooFew = planKeyFrameCuts(predict, 1000, keys, {400000, 400000});
    EXPECT_FALSE(tooFew.fits);
    EXPECT_TRUE(tooFew.cuts.empty());
    EXPECT_EQ(tooFew.partsThatFit, 4u);  // 500,000 is over 400,000, so one stretch a part
    EXPECT_EQ(tooFew.reason,
              "no choice of key frames gives 2 parts within their capacities; 4 parts of 400,000 "
              "bytes would fit, or 2 parts of 500,000 bytes");
    EXPECT_EQ(tooFew.capacityThatFits, 500000);

    const KeyFramePlan stretch =
        planKeyFrameCuts(predict, 1000, keys, {200000, 200000, 200000, 200000, 200000});
    EXPECT_FALSE(stretch.fits);
    EXPECT_EQ(stretch.partsThatFit, std::nullopt);
    EXPECT_EQ(stretch.reason,
              "frames 0 to 249 lie between two key frames and are predicted at 250,000 bytes, more "
              "than a part of 200,000 bytes");

    const KeyFramePlan many =
        planKeyFrameCuts(predict, 1000, keys, std::vector<int64_t>(5, 1000000));
    EXPECT_FALSE(many.fits);
    EXPECT_EQ(many.partsThatFit, 1u);
    EXPECT_EQ(many.reason, "5 parts need 5 key frames to start on; the movie has 4");

    // A fixed cost per part: two halves of 510,000 miss 505,000, as do any two stretches.
    const KeyFramePlan overhead = planKeyFrameCuts(sumOf(std::vector<int64_t>(1000, 1000), 10000),
                                                   1000, keys, {505000, 505000});
    EXPECT_FALSE(overhead.fits);
    EXPECT_EQ(overhead.partsThatFit, 4u);
    EXPECT_EQ(overhead.capacityThatFits, 510000);
}

// The size named as one that would fit does, and a byte less does not; with unequal capacities
// the others grow in proportion.
TEST(KeyFramePlan, TheCapacityNamedIsTheSmallestThatFits) {
    const auto predict = sumOf(std::vector<int64_t>(1000, 1000), 10000);
    const auto keys = every(250, 1000);
    const std::vector<std::vector<int64_t>> asked = {
        {400000, 400000}, {400000, 200000}, {300000, 300000, 300000}, {500000, 250000, 250000}};
    for (const std::vector<int64_t>& capacities : asked) {
        const KeyFramePlan plan = planKeyFrameCuts(predict, 1000, keys, capacities);
        ASSERT_FALSE(plan.fits);
        ASSERT_TRUE(plan.capacityThatFits) << plan.reason;
        const int64_t largest = *std::max_element(capacities.begin(), capacities.end());
        const auto scaled = [&](int64_t bound) {
            std::vector<int64_t> grown;
            for (int64_t c : capacities) grown.push_back(bound * c / largest);
            return grown;
        };
        EXPECT_TRUE(planKeyFrameCuts(predict, 1000, keys, scaled(*plan.capacityThatFits)).fits)
            << plan.reason;
        EXPECT_FALSE(
            planKeyFrameCuts(predict, 1000, keys, scaled(*plan.capacityThatFits - 1)).fits)
            << plan.reason;
        const std::string named = grouped(*plan.capacityThatFits) + " bytes";
        EXPECT_TRUE(plan.reason.ends_with(named)) << plan.reason;
    }
    EXPECT_EQ(planKeyFrameCuts(predict, 1000, keys, {400000, 200000}).reason,
              "no choice of key frames gives 2 parts within their capacities; 4 parts of 400,000 "
              "bytes would fit, or 2 parts with the largest of 760,000 bytes");
}

TEST(KeyFramePlan, KeyFramesOutsideTheMovieAndFrameZeroCountForNothing) {
    const auto predict = sumOf(std::vector<int64_t>(1000, 1000));
    const KeyFramePlan plan =
        planKeyFrameCuts(predict, 1000, {0, 0, 300, 300, 1000, 5000}, {800000, 800000});
    ASSERT_TRUE(plan.fits) << plan.reason;
    EXPECT_EQ(plan.cuts, std::vector<uint32_t>{300});
    EXPECT_FALSE(planKeyFrameCuts(predict, 1000, {}, {800000, 800000}).fits);
    EXPECT_FALSE(planKeyFrameCuts(predict, 0, {}, {800000}).fits);
}

TEST(FramePlan, EveryFrameMayStartAPart) {
    std::vector<int64_t> uneven(1000, 500);
    std::fill(uneven.begin(), uneven.begin() + 500, 2000);
    // 1,250,000 bytes in two: 312 and 313 both give a largest part of 626,000 and lie as near
    // as each other to 625,000; the earlier wins.
    const KeyFramePlan plan = planFrameCuts(sumOf(uneven), 1000, {1000000, 1000000});
    ASSERT_TRUE(plan.fits);
    EXPECT_EQ(plan.cuts, std::vector<uint32_t>{312});
    EXPECT_EQ(plan.partBytes, (std::vector<int64_t>{624000, 626000}));
}

TEST(PartCapacities, AsManyPartsAsNeededOrExactlyN) {
    const auto predict = sumOf(std::vector<int64_t>(1000, 1000), 10000);
    EXPECT_EQ(partSizeCapacities(predict, 1000, 1010000), std::vector<int64_t>(1, 1010000));
    EXPECT_EQ(partSizeCapacities(predict, 1000, 1009999), std::vector<int64_t>(2, 1009999));
    EXPECT_EQ(partSizeCapacities(predict, 1000, 340000),
              std::vector<int64_t>(4, 340000));                     // 330 frames a part
    EXPECT_TRUE(partSizeCapacities(predict, 1000, 10999).empty());  // one frame is 11,000
    EXPECT_EQ(equalPartCapacities(predict, 1000, 3), std::vector<int64_t>(3, 1010000));
    EXPECT_TRUE(partSizeCapacities(predict, 0, 340000).empty());

    // On key frames every 250 a part of 400,000 holds one stretch of 260,000: four parts where
    // any frame as a start would need three (390 frames each).
    EXPECT_EQ(partSizeCapacities(predict, 1000, 400000), std::vector<int64_t>(3, 400000));
    EXPECT_EQ(partSizeCapacities(predict, 1000, 400000, every(250, 1000)),
              std::vector<int64_t>(4, 400000));
    EXPECT_TRUE(partSizeCapacities(predict, 1000, 259999, every(250, 1000)).empty());

    // Exactly seven parts of 1000 frames, as equal as frames allow: 142 or 143 frames each.
    const KeyFramePlan seven = planFrameCuts(predict, 1000, equalPartCapacities(predict, 1000, 7));
    ASSERT_TRUE(seven.fits);
    ASSERT_EQ(seven.partBytes.size(), 7u);
    for (int64_t bytes : seven.partBytes) EXPECT_TRUE(bytes == 152000 || bytes == 153000) << bytes;
}

TEST(CdKeyFramePlan, TheCdPlansPartsOnKeyFrames) {
    const auto predict = sumOf(std::vector<int64_t>(1000, 1000));
    Plan cds;
    cds.CdCount = 2;
    KeyFramePlan plan = planCdKeyFrameCuts(predict, 1000, every(250, 1000), cds, 1);
    ASSERT_TRUE(plan.fits) << plan.reason;
    EXPECT_EQ(plan.cuts, std::vector<uint32_t>{500});
    EXPECT_EQ(plan.capacities, (std::vector<int64_t>{1048576, 1048576}));

    cds.CdCount = 1.5;
    cds.HalfFirstLayout = true;  // half a CD of 524,288 bytes, then a whole one
    plan = planCdKeyFrameCuts(predict, 1000, every(250, 1000), cds, 1);
    ASSERT_TRUE(plan.fits) << plan.reason;
    // A cut at 500 fills the half CD to 95 %; at 250 the fuller part is the whole CD, at 72 %.
    EXPECT_EQ(plan.cuts, std::vector<uint32_t>{250});
    EXPECT_EQ(plan.capacities, (std::vector<int64_t>{524288, 1048576}));

    cds.cannotPlan = "cut 1 would fall beyond the last frame (9)";
    plan = planCdKeyFrameCuts(predict, 1000, every(250, 1000), cds, 1);
    EXPECT_FALSE(plan.fits);
    EXPECT_EQ(plan.reason, cds.cannotPlan);
    cds = Plan{};
    EXPECT_EQ(planCdKeyFrameCuts(predict, 1000, every(250, 1000), cds, 1).reason,
              "the movie does not fit on four CDs");
}

// Calls visit with the parts' ends (the last the movie's end) of every choice of key frames to
// cut at.
template <typename Visit>
void forEveryChoice(const std::vector<uint32_t>& keys, uint32_t frames, Visit visit) {
    std::vector<uint32_t> inner;
    for (uint32_t k : keys)
        if (k > 0 && k < frames) inner.push_back(k);
    for (uint32_t mask = 0; mask < (1u << inner.size()); ++mask) {
        std::vector<uint32_t> ends;
        for (size_t i = 0; i < inner.size(); ++i)
            if (mask & (1u << i)) ends.push_back(inner[i]);
        ends.push_back(frames);
        visit(ends);
    }
}

// Every choice of cuts on small random movies: the plan fits exactly when some choice does,
// and its largest part (as a ratio to its capacity) is the smallest there is.
TEST(KeyFramePlan, MatchesEveryChoiceOnSmallMovies) {
    std::mt19937_64 random(7);
    for (int round = 0; round < 3000; ++round) {
        const uint32_t frames = 1 + random() % 18;
        std::vector<int64_t> bytes(frames);
        for (auto& b : bytes) b = static_cast<int64_t>(random() % 1000);
        const int64_t perPart = static_cast<int64_t>(random() % 300);
        const auto predict = sumOf(bytes, perPart);
        std::vector<uint32_t> keys;
        for (uint32_t f = 0; f < frames; ++f)
            if (random() % 3 == 0) keys.push_back(f);
        const size_t parts = 1 + random() % 4;
        const int64_t full = 200 + static_cast<int64_t>(random() % 4000);
        std::vector<int64_t> capacities(parts, full);
        if (round % 2 == 1)
            for (auto& c : capacities)
                c = random() % 2 ? full : full / 2 + static_cast<int64_t>(random() % 100);
        const int64_t largest = *std::max_element(capacities.begin(), capacities.end());

        // Brute force over all sets of parts − 1 inner points.
        std::optional<int64_t> best;
        forEveryChoice(keys, frames, [&](const std::vector<uint32_t>& ends) {
            if (ends.size() != parts) return;
            int64_t bound = 0;
            uint32_t start = 0;
            bool fits = true;
            for (size_t p = 0; p < parts; ++p) {
                const int64_t size = predict(start, ends[p]);
                fits = fits && size <= capacities[p];
                bound =
                    std::max<int64_t>(bound, (size * largest + capacities[p] - 1) / capacities[p]);
                start = ends[p];
            }
            if (fits && (!best || bound < *best)) best = bound;
        });

        const KeyFramePlan plan = planKeyFrameCuts(predict, frames, keys, capacities);
        ASSERT_EQ(plan.fits, best.has_value()) << "round " << round << ": " << plan.reason;
        if (!plan.fits) continue;
        ASSERT_EQ(plan.cuts.size(), parts - 1) << round;
        int64_t bound = 0;
        for (size_t p = 0; p < parts; ++p) {
            const uint32_t start = p == 0 ? 0 : plan.cuts[p - 1];
            const uint32_t end = p + 1 == parts ? frames : plan.cuts[p];
            ASSERT_LT(start, end) << round;
            if (p > 0) {
                ASSERT_TRUE(std::binary_search(keys.begin(), keys.end(), start)) << round;
            }
            ASSERT_EQ(plan.partBytes[p], predict(start, end)) << round;
            ASSERT_LE(plan.partBytes[p], capacities[p]) << round;
            bound = std::max<int64_t>(
                bound, (plan.partBytes[p] * largest + capacities[p] - 1) / capacities[p]);
        }
        EXPECT_EQ(bound, *best) << "round " << round;
    }
}

PartLimit runningTime(const std::vector<int64_t>& frameTicks, int64_t most) {
    return {sumOf(frameTicks), most, "running time",
            [](int64_t ticks) { return std::to_string(ticks) + " ticks"; }};
}

// Every choice of cuts on small random movies whose frames last unequally: with a running time
// alone, the fewest parts within it and the longest as short as can be; with a size as well,
// the fewest parts within both and the largest in bytes as small as can be.
TEST(TimeLimitedPlan, MatchesEveryChoiceOnSmallMovies) {
    std::mt19937_64 random(11);
    int fitted = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        const uint32_t frames = 1 + random() % 16;
        std::vector<int64_t> bytes(frames), ticks(frames);
        for (auto& b : bytes) b = static_cast<int64_t>(random() % 1000);
        for (auto& t : ticks) t = 1 + static_cast<int64_t>(random() % 5);
        const int64_t perPart = static_cast<int64_t>(random() % 300);
        const auto predict = sumOf(bytes, perPart);
        const auto duration = sumOf(ticks);
        std::vector<uint32_t> keys;
        for (uint32_t f = 0; f < frames; ++f)
            if (random() % 3 == 0) keys.push_back(f);
        const PartLimit time = runningTime(ticks, 1 + static_cast<int64_t>(random() % 30));
        std::optional<int64_t> partBytes;
        if (round % 2 == 1) partBytes = 200 + static_cast<int64_t>(random() % 4000);

        // The best of every set of inner points: fewest parts, then the smallest largest part
        // (bytes with a size limit, running time without).
        std::optional<std::pair<size_t, int64_t>> best;
        forEveryChoice(keys, frames, [&](const std::vector<uint32_t>& ends) {
            int64_t largest = 0;
            uint32_t start = 0;
            bool fits = true;
            for (uint32_t end : ends) {
                fits = fits && duration(start, end) <= time.most &&
                       (!partBytes || predict(start, end) <= *partBytes);
                largest = std::max(largest, partBytes ? predict(start, end) : duration(start, end));
                start = end;
            }
            const std::pair<size_t, int64_t> score{ends.size(), largest};
            if (fits && (!best || score < *best)) best = score;
        });

        const KeyFramePlan plan = planTimeLimitedCuts(predict, frames, keys, time, partBytes);
        ASSERT_EQ(plan.fits, best.has_value()) << "round " << round << ": " << plan.reason;
        if (!plan.fits) {
            ++refused;
            EXPECT_NE(plan.reason, "") << round;
            continue;
        }
        ++fitted;
        ASSERT_EQ(plan.cuts.size() + 1, best->first) << round;
        ASSERT_EQ(plan.partBytes.size(), best->first) << round;
        int64_t largest = 0;
        for (size_t p = 0; p < best->first; ++p) {
            const uint32_t start = p == 0 ? 0 : plan.cuts[p - 1];
            const uint32_t end = p + 1 == best->first ? frames : plan.cuts[p];
            ASSERT_LT(start, end) << round;
            if (p > 0) {
                ASSERT_TRUE(std::binary_search(keys.begin(), keys.end(), start)) << round;
            }
            ASSERT_EQ(plan.partBytes[p], predict(start, end)) << round;
            ASSERT_LE(duration(start, end), time.most) << round;
            if (partBytes) {
                ASSERT_LE(plan.partBytes[p], *partBytes) << round;
            }
            largest = std::max(largest, partBytes ? predict(start, end) : duration(start, end));
        }
        EXPECT_EQ(largest, best->second) << "round " << round;
    }
    EXPECT_GT(fitted, 500);  // both outcomes are well represented
    EXPECT_GT(refused, 100);
}

TEST(TimeLimitedPlan, SaysWhichLimitAStretchExceeds) {
    const auto predict = sumOf(std::vector<int64_t>(1000, 1000));
    const std::vector<int64_t> ticks(1000, 40);  // 25 frames a second, in milliseconds
    const auto keys = every(250, 1000);
    const KeyFramePlan tooLong =
        planTimeLimitedCuts(predict, 1000, keys, runningTime(ticks, 9000), std::nullopt);
    EXPECT_FALSE(tooLong.fits);
    EXPECT_EQ(tooLong.reason,
              "frames 0 to 249 lie between two key frames and their running time is 10000 ticks, "
              "more than a part's 9000 ticks");
    const KeyFramePlan bothTooLong =
        planTimeLimitedCuts(predict, 1000, keys, runningTime(ticks, 9000), 600000);
    EXPECT_EQ(bothTooLong.reason, tooLong.reason);
    const KeyFramePlan tooLarge =
        planTimeLimitedCuts(predict, 1000, keys, runningTime(ticks, 20000), 200000);
    EXPECT_EQ(tooLarge.reason,
              "frames 0 to 249 lie between two key frames and are predicted at 250,000 bytes, "
              "more than a part of 200,000 bytes");
    // 40 s in parts of at most 15 s: two stretches of 10 s are too long, so a part each.
    const KeyFramePlan even =
        planTimeLimitedCuts(predict, 1000, keys, runningTime(ticks, 15000), std::nullopt);
    ASSERT_TRUE(even.fits) << even.reason;
    EXPECT_EQ(even.cuts, (std::vector<uint32_t>{250, 500, 750}));
    EXPECT_EQ(even.partBytes, (std::vector<int64_t>{250000, 250000, 250000, 250000}));
    EXPECT_EQ(even.capacities, std::vector<int64_t>(4, 1000000));
    // 20 s each: two halves; a size of 600,000 keeps them, one of 400,000 makes four.
    const KeyFramePlan halves =
        planTimeLimitedCuts(predict, 1000, keys, runningTime(ticks, 20000), 600000);
    EXPECT_EQ(halves.cuts, (std::vector<uint32_t>{500}));
    EXPECT_EQ(halves.capacities, std::vector<int64_t>(2, 600000));
    const KeyFramePlan quarters =
        planTimeLimitedCuts(predict, 1000, keys, runningTime(ticks, 20000), 400000);
    EXPECT_EQ(quarters.cuts, (std::vector<uint32_t>{250, 500, 750}));
}

TEST(GivenCuts, PartsStartWhereAskedAndKeepWithinASize) {
    const auto predict = sumOf(std::vector<int64_t>(1000, 1000));
    const KeyFramePlan plan = planGivenCuts(predict, 1000, {750, 0, 250, 250, 1000}, std::nullopt);
    ASSERT_TRUE(plan.fits) << plan.reason;
    EXPECT_EQ(plan.cuts, (std::vector<uint32_t>{250, 750}));
    EXPECT_EQ(plan.partBytes, (std::vector<int64_t>{250000, 500000, 250000}));
    EXPECT_EQ(plan.capacities, std::vector<int64_t>(3, 1000000));
    EXPECT_TRUE(planGivenCuts(predict, 1000, {250, 750}, 500000).fits);
    const KeyFramePlan tooLarge = planGivenCuts(predict, 1000, {250, 750}, 499999);
    EXPECT_FALSE(tooLarge.fits);
    EXPECT_TRUE(tooLarge.cuts.empty());
    EXPECT_EQ(tooLarge.reason,
              "part 2, frames 250 to 749, is predicted at 500,000 bytes, more than a part of "
              "499,999 bytes");
}

// A movie of the size the plan is made for: 216,000 frames, a key frame every 20, ten parts.
TEST(KeyFramePlan, ALongMovieWithManyKeyFrames) {
    std::mt19937_64 random(3);
    std::vector<int64_t> positions;
    int64_t bits = 0;
    for (int i = 0; i < 216000; ++i)
        positions.push_back(bits += static_cast<int64_t>(20000 + random() % 200000));
    const PartSizeModel model(measureFromPositions(positions, 216000, PositionsMark::FrameEnds),
                              every(20, 216000), 25, 128000, {10240, 16, 0, 0, 0});
    const int64_t whole = model.predict(0, 216000);
    const int64_t capacity = whole / 10 + whole / 100;
    const KeyFramePlan plan = planKeyFrameCuts(model.predictor(), 216000, every(20, 216000),
                                               std::vector<int64_t>(10, capacity));
    ASSERT_TRUE(plan.fits) << plan.reason;
    const int64_t smallest = *std::min_element(plan.partBytes.begin(), plan.partBytes.end());
    const int64_t largestPart = *std::max_element(plan.partBytes.begin(), plan.partBytes.end());
    EXPECT_LT(largestPart - smallest, whole / 1000);  // twenty frames are far less than 0.1 %
    for (uint32_t cut : plan.cuts) EXPECT_EQ(cut % 20, 0u);
}

}  // namespace
}  // namespace splicor
