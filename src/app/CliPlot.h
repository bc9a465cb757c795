// splicor-cli --plot: the window's chart of the movie's sizes written as SVG, through the plot
// module, which is loaded only then.
#pragma once

#include <optional>
#include <string>

#include "app/CliReport.h"
#include "media/MediaAnalysis.h"

namespace splicor::cli {

// Draws the key-frame plan when one was asked for and fits, otherwise the CD plan's exact cuts.
// Nothing, or why the file was not written (then none is left).
std::optional<std::string> writePlot(const std::string& svgPath, const Report& report,
                                     const media::PartSizeInputs& sizes);

}  // namespace splicor::cli
