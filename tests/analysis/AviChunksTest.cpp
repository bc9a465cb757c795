// The identifier search in each of its forms against a plain loop.
#include "analysis/AviChunks.h"

#include <gtest/gtest.h>

#include <random>

namespace splicor::avi {
namespace {

// findTag is called again from one past each hit, both in the Plain form and in each vectorised
// form, and the lists of positions must match exactly.
TEST(TagSearch, EveryFormFindsWhatAPlainLoopFinds) {
    // Dense near-misses: bytes from the identifiers' own letters, so candidates abound.
    std::mt19937 random(7);
    const std::string letters = "00dcidx1wb";
    std::vector<unsigned char> data(4096 + 3);
    for (auto& byte : data) byte = static_cast<unsigned char>(letters[random() % letters.size()]);
    std::vector<TagSearch> forms{TagSearch::Sse2, TagSearch::Fastest};
    // The AVX2 form is tested only on a CPU that has it; __builtin_cpu_supports is a GCC/Clang
    // builtin.
    if (__builtin_cpu_supports("avx2")) forms.push_back(TagSearch::Avx2);
    for (unsigned wanted : {kVideoTag, kIndexTag, kVideoTag | kIndexTag}) {
        // The starts and ends lie at and around 64-byte steps. Pairs whose from is past last are
        // included, so the forms must agree on those as well.
        for (size_t from : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{1000}}) {
            for (size_t last : {size_t{0}, size_t{62}, size_t{63}, size_t{127}, size_t{4095}}) {
                std::vector<size_t> expected;
                // Restarting at j + 1 rather than past the whole tag collects overlapping matches
                // too.
                for (size_t j = findTag(data.data(), from, last, wanted, TagSearch::Plain); j != kNotFound;
                     j = findTag(data.data(), j + 1, last, wanted, TagSearch::Plain))
                    expected.push_back(j);
                for (TagSearch form : forms) {
                    std::vector<size_t> found;
                    for (size_t j = findTag(data.data(), from, last, wanted, form); j != kNotFound;
                         j = findTag(data.data(), j + 1, last, wanted, form))
                        found.push_back(j);
                    // The message names the form, tag set and range of a case that differs.
                    EXPECT_EQ(found, expected) << "form " << static_cast<int>(form) << " wanted " << wanted
                                               << " from " << from << " last " << last;
                }
            }
        }
    }
}

}  // namespace
}  // namespace splicor::avi
