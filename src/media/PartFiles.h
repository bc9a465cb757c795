// What every way of writing parts shares: the parts' names and checks before anything is
// written, the temporary files they are written under, and the report of what was written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/PartWriter.h"

namespace splicor::media {

struct OutputFormat {
    const char* muxer;
    const char* extension;
};

// Throws MediaError for a container parts cannot be written in.
OutputFormat outputFormatFor(const std::string& container);

// The first frame of every part: 0 and the cut frames. Throws MediaError unless the cuts rise,
// lie behind frame 0 and before frameCount, and each is a key frame.
std::vector<int64_t> partStarts(const std::vector<uint32_t>& cutFrames, int64_t frameCount,
                                const std::function<bool(int64_t frame)>& isKeyFrame);

// Throws MediaError when the folder is missing, or (without force) a part exists already.
void checkOutputs(const std::string& outputDir, const std::vector<std::string>& finals, bool force);

// The temporary files of one write: removed unless committed.
class TemporaryParts {
public:
    TemporaryParts() = default;
    ~TemporaryParts();
    TemporaryParts(const TemporaryParts&) = delete;
    TemporaryParts& operator=(const TemporaryParts&) = delete;

    // An empty file beside finalPath, with the permissions the user's umask gives.
    std::string create(const std::string& finalPath);
    // Every temporary file under its final name; without force none replaces a file, and a
    // failure takes back the ones already renamed.
    void commit(const std::vector<std::string>& finalPaths, bool force);

private:
    std::vector<std::string> m_paths;
};

// The report of parts written under finals, starting at firstFrames.
std::vector<WrittenPart> writtenParts(const std::vector<std::string>& finals,
                                      const std::vector<int64_t>& firstFrames, int64_t frameCount);

}  // namespace splicor::media
