// Cuts on key frames by a binary search on the largest part, with a feasibility check per bound.
//
// Why the result is optimal: a bound B is feasible exactly when some choice keeps every part
// within B (scaled to its capacity), and feasibility only grows with B, so the smallest feasible
// B found by bisection is the smallest largest part. The checks are exact: with equal
// capacities, parts that each reach as far as they can end at or beyond the ends of any feasible
// choice (induction, as a later start never predicts more), so greedy finds one when one exists;
// otherwise the sweep keeps every reachable end, with the latest reachable start before it.
#include "planning/KeyFramePlan.h"

#include <algorithm>
#include <numeric>

#include "analysis/NumberText.h"
#include "planning/PartSize.h"

namespace splicor {
namespace {

__extension__ typedef __int128 Wide;

Wide absolute(Wide value) { return value < 0 ? -value : value; }

class Cutter {
public:
    // points: 0, the possible starts, and frameCount, ascending; a part runs from one to a later.
    Cutter(const PartSizePredictor& predict, std::vector<uint32_t> points,
           const std::vector<int64_t>& capacities, const PartLimit* also = nullptr)
        : m_predict(predict),
          m_also(also),
          m_points(std::move(points)),
          m_capacities(capacities),
          m_stretches(m_points.size() - 1),
          m_parts(capacities.size()),
          m_largest(*std::max_element(capacities.begin(), capacities.end())),
          m_equal(std::all_of(capacities.begin(), capacities.end(),
                              [&](int64_t c) { return c == m_largest; })) {}

    int64_t size(size_t a, size_t b) const { return m_predict(m_points[a], m_points[b]); }
    int64_t measure(size_t a, size_t b) const { return m_also->measure(m_points[a], m_points[b]); }
    // Part [a, b) is within limit, and within the second limit when there is one. Both grow
    // with the range, so that every check below stays exact with the two.
    bool within(size_t a, size_t b, int64_t limit) const {
        return size(a, b) <= limit && (!m_also || measure(a, b) <= m_also->most);
    }
    const PartLimit* also() const { return m_also; }
    size_t stretches() const { return m_stretches; }
    uint32_t point(size_t index) const { return m_points[index]; }

    // The part limits for a bound given in bytes of the largest capacity.
    std::vector<int64_t> limits(int64_t bound) const {
        std::vector<int64_t> limits;
        for (int64_t capacity : m_capacities)
            limits.push_back(static_cast<int64_t>(static_cast<Wide>(bound) * capacity / m_largest));
        return limits;
    }

    // The last point b in (a, last] whose part [a, b) is within limit; a when there is none.
    size_t furthest(size_t a, int64_t limit, size_t last) const {
        size_t low = a, high = last;
        while (low < high) {
            const size_t middle = low + (high - low + 1) / 2;
            if (within(a, middle, limit))
                low = middle;
            else
                high = middle - 1;
        }
        return low;
    }

    bool feasible(int64_t bound) const {
        const std::vector<int64_t> limit = limits(bound);
        if (m_equal) {
            size_t at = 0;
            for (size_t part = 0; part < m_parts; ++part) {
                const size_t next = furthest(at, limit[0], m_stretches - (m_parts - 1 - part));
                if (next == at) return false;
                at = next;
            }
            return at == m_stretches;
        }
        std::vector<char> reach(m_stretches + 1, 0);
        reach[0] = 1;
        for (size_t part = 0; part < m_parts; ++part) {
            std::vector<char> next(m_stretches + 1, 0);
            std::optional<size_t> latest;  // the latest reachable start before b
            const size_t last = m_stretches - (m_parts - 1 - part);
            for (size_t b = 1; b <= last; ++b) {
                if (reach[b - 1]) latest = b - 1;
                next[b] = latest && within(*latest, b, limit[part]);
            }
            reach.swap(next);
        }
        return reach[m_stretches];
    }

    // The smallest feasible bound in [low, high], given that high is feasible.
    int64_t smallestFeasible(int64_t low, int64_t high) const {
        while (low < high) {
            const int64_t middle = low + (high - low) / 2;
            if (feasible(middle))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    }

    // A bound at which any choice of as many parts as asked fits: every limit then holds the
    // whole movie.
    int64_t boundHoldingAll() const {
        const int64_t smallest = *std::min_element(m_capacities.begin(), m_capacities.end());
        const Wide bound = static_cast<Wide>(size(0, m_stretches)) * m_largest / smallest + 1;
        return static_cast<int64_t>(std::min<Wide>(bound, INT64_MAX));
    }

    // The cuts, as point indices, for a feasible bound: each as near as allowed to where the
    // sizes split in proportion to the capacities.
    std::vector<size_t> choose(int64_t bound) const {
        const std::vector<int64_t> limit = limits(bound);
        const Wide total = size(0, m_stretches);
        const Wide capacitySum = std::accumulate(m_capacities.begin(), m_capacities.end(), Wide{0});
        Wide capacityBefore = 0;
        const auto distance = [&](size_t b) {
            return absolute(size(0, b) * capacitySum - capacityBefore * total);
        };

        std::vector<size_t> cuts;
        size_t at = 0;
        if (m_equal) {
            const std::vector<size_t> earliest = earliestStarts(limit[0]);
            for (size_t part = 0; part + 1 < m_parts; ++part) {
                capacityBefore += m_capacities[part];
                const size_t remaining = m_parts - 1 - part;
                const size_t low = std::max(at + 1, earliest[remaining]);
                const size_t high = furthest(at, limit[0], m_stretches - remaining);
                // The first point in [low, high] at or past the proportional split, and the one
                // before.
                size_t first = low, last = high + 1;
                while (first < last) {
                    const size_t middle = first + (last - first) / 2;
                    if (size(0, middle) * capacitySum >= capacityBefore * total)
                        last = middle;
                    else
                        first = middle + 1;
                }
                size_t pick = std::min(first, high);
                if (pick > low && distance(pick - 1) <= distance(pick)) --pick;
                cuts.push_back(pick);
                at = pick;
            }
            return cuts;
        }
        const std::vector<std::vector<char>> covers = suffixCovers(limit);
        for (size_t part = 0; part + 1 < m_parts; ++part) {
            capacityBefore += m_capacities[part];
            const size_t remaining = m_parts - 1 - part;
            std::optional<size_t> pick;
            for (size_t b = at + 1; b + remaining <= m_stretches && within(at, b, limit[part]); ++b)
                if (covers[remaining][b] && (!pick || distance(b) < distance(*pick))) pick = b;
            cuts.push_back(*pick);
            at = *pick;
        }
        return cuts;
    }

    // The fewest parts of the largest capacity from 0 to the end, or none when a stretch between
    // two points alone is larger; `tooLarge` then names that stretch.
    std::optional<size_t> fewestParts(size_t* tooLarge) const {
        size_t at = 0, parts = 0;
        while (at < m_stretches) {
            const size_t next = furthest(at, m_largest, m_stretches);
            if (next == at) {
                *tooLarge = at;
                return std::nullopt;
            }
            at = next;
            ++parts;
        }
        return parts;
    }

    int64_t largest() const { return m_largest; }
    bool equalCapacities() const { return m_equal; }

private:
    // earliest[r]: the earliest point from which r equal parts within limit reach the end,
    // given enough points for r parts behind it.
    std::vector<size_t> earliestStarts(int64_t limit) const {
        std::vector<size_t> earliest(m_parts, m_stretches);
        for (size_t r = 1; r < m_parts; ++r) {
            const size_t end = earliest[r - 1];
            size_t low = 0,
                   high = end;  // the first a in [0, end) with [a, end) within limit, or end
            while (low < high) {
                const size_t middle = low + (high - low) / 2;
                if (within(middle, end, limit))
                    high = middle;
                else
                    low = middle + 1;
            }
            earliest[r] = low;
        }
        return earliest;
    }

    // covers[r][a]: the last r parts, within their limits, can run from point a to the end.
    std::vector<std::vector<char>> suffixCovers(const std::vector<int64_t>& limit) const {
        std::vector<std::vector<char>> covers(m_parts, std::vector<char>(m_stretches + 1, 0));
        covers[0][m_stretches] = 1;
        for (size_t r = 1; r < m_parts; ++r) {
            std::optional<size_t> nearest;  // the nearest covered point behind a
            for (size_t a = m_stretches; a-- > 0;) {
                if (covers[r - 1][a + 1]) nearest = a + 1;
                covers[r][a] = nearest && within(a, *nearest, limit[m_parts - r]);
            }
        }
        return covers;
    }

    const PartSizePredictor& m_predict;
    const PartLimit* m_also;
    std::vector<uint32_t> m_points;
    const std::vector<int64_t>& m_capacities;
    size_t m_stretches;
    size_t m_parts;
    int64_t m_largest;
    bool m_equal;
};

KeyFramePlan plan(const PartSizePredictor& predict, uint32_t frameCount,
                  std::vector<uint32_t> points, const std::vector<int64_t>& capacities,
                  const std::string& startNoun, const PartLimit* also = nullptr) {
    KeyFramePlan result;
    result.capacities = capacities;
    if (frameCount == 0 || capacities.empty()) {
        result.reason = frameCount == 0 ? "the movie has no frames" : "no parts were asked for";
        return result;
    }
    if (*std::min_element(capacities.begin(), capacities.end()) <= 0) {
        result.reason = "a part's capacity is not above 0 bytes";
        return result;
    }
    const Cutter cutter(predict, std::move(points), capacities, also);
    const size_t parts = capacities.size();
    if (parts <= cutter.stretches() && cutter.feasible(cutter.largest())) {
        std::vector<size_t> cuts = cutter.choose(cutter.smallestFeasible(0, cutter.largest()));
        result.fits = true;
        size_t at = 0;
        cuts.push_back(cutter.stretches());
        for (size_t cut : cuts) {
            if (cut != cutter.stretches()) result.cuts.push_back(cutter.point(cut));
            result.partBytes.push_back(cutter.size(at, cut));
            at = cut;
        }
        return result;
    }

    size_t tooLarge = 0;
    result.partsThatFit = cutter.fewestParts(&tooLarge);
    const std::string capacity = grouped(cutter.largest()) + " bytes";
    if (!result.partsThatFit) {
        const std::string stretch = "frames " + std::to_string(cutter.point(tooLarge)) + " to " +
                                    std::to_string(cutter.point(tooLarge + 1) - 1) +
                                    " lie between two " + startNoun + "s and ";
        const int64_t bytes = cutter.size(tooLarge, tooLarge + 1);
        if (bytes > cutter.largest() || !also)
            result.reason = stretch + "are predicted at " + grouped(bytes) +
                            " bytes, more than a part of " + capacity;
        else
            result.reason = stretch + "their " + also->noun + " is " +
                            also->text(cutter.measure(tooLarge, tooLarge + 1)) +
                            ", more than a part's " + also->text(also->most);
    } else if (parts > cutter.stretches()) {
        result.reason = std::to_string(parts) + " parts need " + std::to_string(parts) + " " +
                        startNoun + "s to start on; the movie has " +
                        std::to_string(cutter.stretches());
    } else if (also && !cutter.feasible(cutter.boundHoldingAll())) {
        result.reason = "no choice of " + startNoun + "s gives " + std::to_string(parts) +
                        " parts within their " + also->noun + " of " + also->text(also->most) +
                        "; " + std::to_string(*result.partsThatFit) + " parts of " + capacity +
                        " would fit";
    } else {
        // What would: more parts of the capacity asked, or as many of a larger one.
        const int64_t holdingAll = cutter.boundHoldingAll();
        result.capacityThatFits = cutter.smallestFeasible(cutter.largest() + 1, holdingAll);
        result.reason = "no choice of " + startNoun + "s gives " + std::to_string(parts) +
                        " parts within their capacities; " + std::to_string(*result.partsThatFit) +
                        " parts of " + capacity + " would fit, or " + std::to_string(parts) +
                        " parts " + (cutter.equalCapacities() ? "of " : "with the largest of ") +
                        grouped(*result.capacityThatFits) + " bytes";
    }
    return result;
}

std::vector<uint32_t> keyFramePoints(uint32_t frameCount, const std::vector<uint32_t>& keyFrames) {
    std::vector<uint32_t> points{0};
    for (uint32_t key : keyFrames)
        if (key > points.back() && key < frameCount) points.push_back(key);
    points.push_back(frameCount);
    return points;
}

std::vector<uint32_t> framePoints(uint32_t frameCount) {
    std::vector<uint32_t> points(static_cast<size_t>(frameCount) + 1);
    std::iota(points.begin(), points.end(), 0u);
    return points;
}

std::vector<int64_t> fewestPartsOf(const PartSizePredictor& predict, std::vector<uint32_t> points,
                                   int64_t partBytes, const PartLimit* also = nullptr) {
    if (points.back() == 0 || partBytes <= 0) return {};  // no frames
    const std::vector<int64_t> one{partBytes};
    const Cutter cutter(predict, std::move(points), one, also);
    size_t tooLarge = 0;
    const std::optional<size_t> parts = cutter.fewestParts(&tooLarge);
    return parts ? std::vector<int64_t>(*parts, partBytes) : std::vector<int64_t>{};
}

}  // namespace

KeyFramePlan planKeyFrameCuts(const PartSizePredictor& predict, uint32_t frameCount,
                              const std::vector<uint32_t>& keyFrames,
                              const std::vector<int64_t>& capacities, const PartLimit* also) {
    return plan(predict, frameCount, keyFramePoints(frameCount, keyFrames), capacities, "key frame",
                also);
}

KeyFramePlan planFrameCuts(const PartSizePredictor& predict, uint32_t frameCount,
                           const std::vector<int64_t>& capacities) {
    return plan(predict, frameCount, framePoints(frameCount), capacities, "frame");
}

std::vector<int64_t> partSizeCapacities(const PartSizePredictor& predict, uint32_t frameCount,
                                        int64_t partBytes) {
    return fewestPartsOf(predict, framePoints(frameCount), partBytes);
}

std::vector<int64_t> partSizeCapacities(const PartSizePredictor& predict, uint32_t frameCount,
                                        int64_t partBytes, const std::vector<uint32_t>& keyFrames,
                                        const PartLimit* also) {
    return fewestPartsOf(predict, keyFramePoints(frameCount, keyFrames), partBytes, also);
}

KeyFramePlan planTimeLimitedCuts(const PartSizePredictor& predict, uint32_t frameCount,
                                 const std::vector<uint32_t>& keyFrames, const PartLimit& time,
                                 std::optional<int64_t> partBytes) {
    KeyFramePlan result;
    if (partBytes) {
        // As many parts as both limits need; the largest as small as they allow.
        const std::vector<int64_t> capacities =
            partSizeCapacities(predict, frameCount, *partBytes, keyFrames, &time);
        // None: a stretch between two key frames is beyond one of the limits, which the plan of
        // one part names.
        return planKeyFrameCuts(predict, frameCount, keyFrames,
                                capacities.empty() ? std::vector<int64_t>{*partBytes} : capacities,
                                &time);
    }
    // The running times as even as the key frames allow; each part may hold the whole movie.
    const KeyFrameStretch longest = largestKeyFrameStretch(time.measure, frameCount, keyFrames);
    if (frameCount > 0 && longest.bytes > time.most) {
        result.capacities = equalPartCapacities(predict, frameCount, 1);
        result.reason = "frames " + std::to_string(longest.first) + " to " +
                        std::to_string(longest.end - 1) + " lie between two key frames and their " +
                        time.noun + " is " + time.text(longest.bytes) + ", more than a part's " +
                        time.text(time.most);
        return result;
    }
    const std::vector<int64_t> limits =
        partSizeCapacities(time.measure, frameCount, time.most, keyFrames);
    result = planKeyFrameCuts(time.measure, frameCount, keyFrames, limits);
    result.capacities = equalPartCapacities(predict, frameCount, limits.size());
    if (!result.fits) return result;
    std::vector<uint32_t> starts{0};
    starts.insert(starts.end(), result.cuts.begin(), result.cuts.end());
    for (size_t i = 0; i < starts.size(); ++i)
        result.partBytes[i] =
            predict(starts[i], i + 1 < starts.size() ? starts[i + 1] : frameCount);
    return result;
}

KeyFramePlan planGivenCuts(const PartSizePredictor& predict, uint32_t frameCount,
                           std::vector<uint32_t> cuts, std::optional<int64_t> partBytes) {
    KeyFramePlan result;
    if (frameCount == 0) {
        result.reason = "the movie has no frames";
        return result;
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::erase_if(cuts, [frameCount](uint32_t cut) { return cut == 0 || cut >= frameCount; });
    result.capacities = partBytes ? std::vector<int64_t>(cuts.size() + 1, *partBytes)
                                  : equalPartCapacities(predict, frameCount, cuts.size() + 1);
    std::vector<int64_t> bytes;
    uint32_t start = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const uint32_t end = i < cuts.size() ? cuts[i] : frameCount;
        bytes.push_back(predict(start, end));
        if (bytes.back() > result.capacities[i] && result.reason.empty())
            result.reason = "part " + std::to_string(i + 1) + ", frames " + std::to_string(start) +
                            " to " + std::to_string(end - 1) + ", is predicted at " +
                            grouped(bytes.back()) + " bytes, more than a part of " +
                            grouped(result.capacities[i]) + " bytes";
        start = end;
    }
    if (!result.reason.empty()) return result;
    result.fits = true;
    result.cuts = std::move(cuts);
    result.partBytes = std::move(bytes);
    return result;
}

KeyFramePlan planCdKeyFrameCuts(const PartSizePredictor& predict, uint32_t frameCount,
                                const std::vector<uint32_t>& keyFrames, const Plan& cdPlan,
                                int64_t cdSizeMB) {
    if (!cdPlan.fits()) {
        KeyFramePlan none;
        none.reason =
            cdPlan.cannotPlan.empty() ? "the movie does not fit on four CDs" : cdPlan.cannotPlan;
        return none;
    }
    return planKeyFrameCuts(predict, frameCount, keyFrames, cdPartCapacities(cdPlan, cdSizeMB));
}

std::vector<int64_t> equalPartCapacities(const PartSizePredictor& predict, uint32_t frameCount,
                                         size_t parts) {
    if (frameCount == 0) return {};
    return std::vector<int64_t>(parts, std::max<int64_t>(predict(0, frameCount), 1));
}

KeyFrameStretch largestKeyFrameStretch(const PartSizePredictor& predict, uint32_t frameCount,
                                       const std::vector<uint32_t>& keyFrames) {
    KeyFrameStretch largest;
    const std::vector<uint32_t> points = keyFramePoints(frameCount, keyFrames);
    for (size_t i = 1; i < points.size(); ++i) {
        if (points[i] == points[i - 1]) continue;
        const int64_t bytes = predict(points[i - 1], points[i]);
        if (bytes > largest.bytes) largest = {points[i - 1], points[i], bytes};
    }
    return largest;
}

}  // namespace splicor
