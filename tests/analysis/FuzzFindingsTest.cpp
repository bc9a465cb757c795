// Inputs the fuzz targets under fuzz/ found wrong, kept so that they stay right.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analysis/NumberText.h"

namespace splicor {
namespace {

TEST(FuzzFindings, RealNumbersBeyondTheRangeOfADouble) {
    // Out of range is too large or too small by the first significant digit and the
    // exponent together, not by the exponent's sign alone.
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"1" + std::string(400, '0') + "e-1", std::nullopt},
        {"-1" + std::string(400, '0') + "e-80", std::nullopt},
        {"0." + std::string(400, '0') + "1e5", 0.0},
        {"0." + std::string(400, '0') + "1", 0.0},
        {"1" + std::string(400, '0'), std::nullopt},
        {"1e-400", 0.0},
        {"1" + std::string(400, '0') + "e-395", 1e5},
    };
    for (const auto& c : cases) EXPECT_EQ(parseReal(c.text), c.value) << c.text.substr(0, 12);
}

}  // namespace
}  // namespace splicor
