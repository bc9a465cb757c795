// The names of a plan's parts before they are written: the window checks them for files it
// would replace, splicor-cli for the other files it reads.
#include <filesystem>

#include "media/PartWriter.h"
#include "media/PartsPlan.h"

namespace splicor::media {

std::vector<std::string> plannedPartPaths(const std::string& source, InputMode mode,
                                          const std::string& outputDir, size_t count) {
    return partPaths(containerOfMode(mode), source, outputDir,
                     std::filesystem::path(source).stem().string(), count);
}

}  // namespace splicor::media
