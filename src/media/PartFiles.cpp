// The parts' names, the checks before writing, the temporary files, and writeParts itself: the
// chunk copy for an AVI that allows it, libavformat's muxers for everything else.
#include "media/PartFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "media/AviCopy.h"

namespace splicor::media {

OutputFormat outputFormatFor(const std::string& container) {
    if (container == "avi") return {"avi", "avi"};
    if (container == "matroska") return {"matroska", "mkv"};
    if (container == "mp4") return {"mp4", "mp4"};
    if (container == "mov") return {"mov", "mov"};
    throw MediaError("parts cannot be written in the " + container + " container");
}

std::vector<std::string> partPaths(const std::string& container, const std::string& outputDir,
                                   const std::string& stem, size_t count) {
    const OutputFormat format = outputFormatFor(container);
    std::vector<std::string> paths;
    for (size_t i = 1; i <= count; ++i)
        paths.push_back((std::filesystem::path(outputDir) /
                         (stem + ".part" + std::to_string(i) + "." + format.extension))
                            .string());
    return paths;
}

std::vector<int64_t> partStarts(const std::vector<uint32_t>& cutFrames, int64_t frameCount,
                                const std::function<bool(int64_t frame)>& isKeyFrame) {
    std::vector<int64_t> starts{0};
    for (const uint32_t cut : cutFrames) {
        if (cut == 0 || cut <= starts.back())
            throw MediaError("the cut frames must rise and lie behind frame 0");
        if (cut >= frameCount)
            throw MediaError("frame " + std::to_string(cut) + " lies behind the last of " +
                             std::to_string(frameCount) + " frames");
        if (!isKeyFrame(cut))
            throw MediaError("frame " + std::to_string(cut) +
                             " is not a key frame: a part must start on one");
        starts.push_back(cut);
    }
    return starts;
}

void checkOutputs(const std::string& outputDir, const std::vector<std::string>& finals,
                  bool force) {
    std::error_code error;
    if (!std::filesystem::is_directory(outputDir, error))
        throw MediaError("the output folder " + outputDir + " does not exist");
    if (!force)
        for (const std::string& path : finals)
            if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
                throw MediaError(path + " exists already (force overwrites it)");
}

TemporaryParts::~TemporaryParts() {
    for (const std::string& path : m_paths) ::unlink(path.c_str());
}

std::string TemporaryParts::create(const std::string& finalPath) {
    std::filesystem::path target(finalPath);
    std::string pattern =
        (target.parent_path() / ("." + target.filename().string() + ".tmpXXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw MediaError("cannot create a file in " + target.parent_path().string() + ": " +
                         std::strerror(errno));
    // mkstemp's 0600 would make the parts private; they get what the user's umask gives.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    m_paths.push_back(pattern);
    return pattern;
}

void TemporaryParts::commit(const std::vector<std::string>& finalPaths, bool force) {
    for (size_t i = 0; i < m_paths.size(); ++i) {
        if (::renameat2(AT_FDCWD, m_paths[i].c_str(), AT_FDCWD, finalPaths[i].c_str(),
                        force ? 0 : RENAME_NOREPLACE) != 0) {
            const int error = errno;
            // Parts already in place are taken back, so a failure leaves none behind.
            for (size_t j = 0; j < i; ++j) ::unlink(finalPaths[j].c_str());
            throw MediaError("cannot name " + finalPaths[i] + ": " + std::strerror(error));
        }
    }
    m_paths.clear();
}

std::vector<WrittenPart> writtenParts(const std::vector<std::string>& finals,
                                      const std::vector<int64_t>& firstFrames, int64_t frameCount) {
    std::vector<WrittenPart> written;
    for (size_t part = 0; part < finals.size(); ++part) {
        std::error_code error;
        WrittenPart entry;
        entry.path = finals[part];
        entry.bytes = static_cast<int64_t>(std::filesystem::file_size(finals[part], error));
        entry.firstFrame = firstFrames[part];
        entry.frames =
            (part + 1 < finals.size() ? firstFrames[part + 1] : frameCount) - firstFrames[part];
        written.push_back(entry);
    }
    return written;
}

std::vector<WrittenPart> writeParts(const std::string& source,
                                    const std::vector<uint32_t>& cutFrames,
                                    const std::string& outputDir, const std::string& stem,
                                    bool force, const MediaProgress& progress, std::stop_token stop,
                                    std::string* copyDeclined) {
    std::vector<WrittenPart> written;
    const char* writer = "avi-copy";
    if (std::optional<std::vector<WrittenPart>> copied =
            copyAviParts(source, cutFrames, outputDir, stem, force, progress, stop, kAviRiffLimit,
                         copyDeclined)) {
        written = std::move(*copied);
    } else {
        written = muxParts(source, cutFrames, outputDir, stem, force, progress, stop);
        writer = "libavformat";
    }
    for (WrittenPart& part : written) part.writer = writer;
    return written;
}

}  // namespace splicor::media
