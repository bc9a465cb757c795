// splicor-cli's exit codes.
#pragma once

namespace splicor::cli {

constexpr int kExitAnalysed = 0;
constexpr int kExitNotAnalysed = 2;
constexpr int kExitUsage = 64;
constexpr int kExitInterrupted = 130;

}  // namespace splicor::cli
