// The parts' names, the checks before writing, the unnamed part files, and writeParts itself: the
// chunk copy for an AVI that allows it, libavformat's muxers for everything else.
#include "media/PartFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "media/avi/AviCopy.h"
#include "media/matroska/MatroskaCopy.h"
#include "media/mp4/Mp4Copy.h"

namespace splicor::media {

OutputFormat outputFormatFor(const std::string& container) {
    if (container == "avi") return {"avi", "avi"};
    if (container == "matroska") return {"matroska", "mkv"};
    if (container == "mp4") return {"mp4", "mp4"};
    if (container == "mov") return {"mov", "mov"};
    throw MediaError("parts cannot be written in the " + container + " container");
}

std::string partExtension(const std::string& container, const std::string& source) {
    // The names each container goes by: a part keeps its source's, so that web tools and
    // players that go by the name take it as they took the source (".webm", ".m4v", ".mov").
    static constexpr std::pair<std::string_view, const char*> kNames[] = {
        {"avi", ".avi"}, {"matroska", ".mkv"}, {"matroska", ".webm"}, {"matroska", ".mk3d"},
        {"mp4", ".mp4"}, {"mp4", ".m4v"},      {"mp4", ".mov"},       {"mp4", ".3gp"},
        {"mp4", ".3g2"}, {"mov", ".mov"},      {"mov", ".mp4"},       {"mov", ".m4v"},
        {"mov", ".3gp"}, {"mov", ".3g2"},
    };
    const std::string extension = std::filesystem::path(source).extension().string();
    for (const auto& [named, name] : kNames)
        if (named == container && ::strcasecmp(name, extension.c_str()) == 0)
            return extension.substr(1);
    return outputFormatFor(container).extension;
}

std::vector<std::string> partPaths(const std::string& container, const std::string& source,
                                   const std::string& outputDir, const std::string& stem,
                                   size_t count) {
    const std::string extension = partExtension(container, source);
    // Numbers as wide as the count's, so that a listing sorts part10 behind part09.
    const size_t width = std::to_string(count).size();
    std::vector<std::string> paths;
    for (size_t i = 1; i <= count; ++i) {
        const std::string number = std::to_string(i);
        paths.push_back(
            (std::filesystem::path(outputDir) /
             (stem + ".part" + std::string(width - number.size(), '0') + number + "." + extension))
                .string());
    }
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

SourceFile::SourceFile(const std::string& path) : m_path(path) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0 || ::fstat(m_fd, &m_info) != 0)
        throw MediaError(std::string("cannot open the file: ") + std::strerror(errno));
    if (!S_ISREG(m_info.st_mode)) throw MediaError("not a regular file");
}

SourceFile::~SourceFile() {
    if (m_fd >= 0) ::close(m_fd);
}

void SourceFile::checkUnchanged() const {
    struct stat now {};
    if (::fstat(m_fd, &now) != 0)
        throw MediaError(std::string("cannot read the source: ") + std::strerror(errno));
    if (now.st_size != m_info.st_size)
        throw MediaError("the source changed from " + std::to_string(m_info.st_size) + " to " +
                         std::to_string(now.st_size) + " bytes while its parts were written");
    if (now.st_mtim.tv_sec != m_info.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != m_info.st_mtim.tv_nsec)
        throw MediaError("the source was written to while its parts were written");
}

void checkOutputs(const std::string& outputDir, const std::vector<std::string>& finals, bool force,
                  const SourceFile& source) {
    struct stat info {};
    if (outputDir.empty()) throw MediaError("the output folder is named by an empty text");
    if (::stat(outputDir.c_str(), &info) != 0)
        throw MediaError("the output folder " + outputDir + " does not exist");
    if (!S_ISDIR(info.st_mode))
        throw MediaError("the output folder " + outputDir + " is not a folder");
    for (const std::string& path : finals) {
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (!force) throw MediaError(path + " exists already (force overwrites it)");
        if (::stat(path.c_str(), &info) != 0) continue;  // a dangling link is replaced
        if (S_ISDIR(info.st_mode))
            throw MediaError(path + " is a folder; a part cannot replace it");
        if (info.st_dev == source.info().st_dev && info.st_ino == source.info().st_ino)
            throw MediaError(path + " is the source " + source.path() +
                             " itself; its part cannot replace it");
    }
}

namespace {

constexpr const char* kLeftoverPrefix = ".splicor-";
constexpr size_t kLeftoverLength = 15;  // the prefix and six characters

std::string leftoverName() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != sizeof random)
        for (unsigned char& byte : random) byte = static_cast<unsigned char>(std::rand());
    std::string name = kLeftoverPrefix;
    for (const unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
}

bool isLeftoverName(const char* name) {
    return std::strncmp(name, kLeftoverPrefix, std::strlen(kLeftoverPrefix)) == 0 &&
           std::strlen(name) == kLeftoverLength;
}

std::string baseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

}  // namespace

UnnamedParts::UnnamedParts(const std::string& outputDir) : m_folder(outputDir) {
    m_dir = ::open(outputDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dir < 0) fail("cannot open the output folder", outputDir, errno);
    removeLeftovers();
}

UnnamedParts::~UnnamedParts() {
    for (const Part& part : m_parts) {
        if (!part.name.empty() && !part.swapped && holdsPart(part.name, part))
            ::unlinkat(m_dir, part.name.c_str(), 0);
        ::close(part.fd);
        if (part.olderFd >= 0) ::close(part.olderFd);
    }
    if (m_dir >= 0) ::close(m_dir);
}

// A ".splicor-XXXXXX" file nobody holds locked is what a write that ended abruptly left: a
// fallback part, a part linked beside its final name, or an older part swapped out.
void UnnamedParts::removeLeftovers() {
    const int listing = ::dup(m_dir);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0) ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!isLeftoverName(entry->d_name)) continue;
        const int fd =
            ::openat(m_dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(m_dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlinkat(m_dir, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

void UnnamedParts::fail(const std::string& what, const std::string& path, int error) const {
    throw MediaError(what + " " + path + ": " + std::strerror(error));
}

bool UnnamedParts::holdsPart(const std::string& name, const Part& part) const {
    struct stat info {};
    return ::fstatat(m_dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           info.st_dev == part.device && info.st_ino == part.inode;
}

int UnnamedParts::create(const std::string& finalPath) {
    Part part;
    if (m_unnamed) {
        // 0666 less the umask, which the kernel applies.
        part.fd = ::openat(m_dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (part.fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
            m_unnamed = false;
        else if (part.fd < 0)
            fail("cannot create", finalPath, errno);
    }
    if (!m_unnamed) {
        for (int attempt = 0; part.fd < 0; ++attempt) {
            part.name = leftoverName();
            part.fd = ::openat(m_dir, part.name.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (part.fd < 0 && (errno != EEXIST || attempt == 100))
                fail("cannot create", finalPath, errno);
        }
    }
    struct stat info {};
    ::fstat(part.fd, &info);
    part.device = info.st_dev;
    part.inode = info.st_ino;
    // Held while the part lives: a later write leaves a locked leftover alone.
    ::flock(part.fd, LOCK_EX | LOCK_NB);
    m_parts.push_back(part);
    return part.fd;
}

// A name for an unnamed part beside its final one, under which it is swapped into place.
void UnnamedParts::nameBeside(Part& part) {
    if (!part.name.empty()) return;
    const std::string procPath = "/proc/self/fd/" + std::to_string(part.fd);
    for (int attempt = 0;; ++attempt) {
        const std::string name = leftoverName();
        int result = ::linkat(AT_FDCWD, procPath.c_str(), m_dir, name.c_str(), AT_SYMLINK_FOLLOW);
        if (result != 0 && errno == ENOENT)  // no /proc
            result = ::linkat(part.fd, "", m_dir, name.c_str(), AT_EMPTY_PATH);
        if (result == 0) {
            part.name = name;
            return;
        }
        if (errno != EEXIST || attempt == 100) fail("cannot name a part in", m_folder, errno);
    }
}

// A rename that replaces nothing, where the file system cannot be told so: the name checked
// free first (the write checked it before it began, too).
void UnnamedParts::renameUnlessTaken(const std::string& from, const std::string& to) const {
    struct stat taken {};
    if (::fstatat(m_dir, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
        throw std::system_error(EEXIST, std::generic_category());
    if (errno != ENOENT || ::renameat(m_dir, from.c_str(), m_dir, to.c_str()) != 0)
        throw std::system_error(errno, std::generic_category());
}

// RENAME_EXCHANGE in two renames: the older file to a name beside, the part into its place;
// when the second fails the older file goes back at once. The part's name beside is then the
// older file's, as after an exchange.
void UnnamedParts::swapInPlainly(Part& part, const std::string& finalName) {
    std::string olderName;
    for (int attempt = 0; olderName.empty(); ++attempt) {
        const std::string name = leftoverName();
        try {
            renameUnlessTaken(finalName, name);
            olderName = name;
        } catch (const std::system_error& error) {
            if (error.code().value() != EEXIST || attempt == 100) throw;
        }
    }
    if (::renameat(m_dir, part.name.c_str(), m_dir, finalName.c_str()) != 0) {
        const int error = errno;
        ::renameat(m_dir, olderName.c_str(), m_dir, finalName.c_str());
        throw std::system_error(error, std::generic_category());
    }
    part.name = olderName;
}

void UnnamedParts::place(Part& part, const std::string& finalName, bool force) {
    if (!part.name.empty() || force) {
        nameBeside(part);
        struct stat older {};
        const bool replaces =
            force && ::fstatat(m_dir, finalName.c_str(), &older, AT_SYMLINK_NOFOLLOW) == 0;
        if (replaces && S_ISDIR(older.st_mode))
            throw std::system_error(EISDIR, std::generic_category());
        if (replaces && S_ISREG(older.st_mode)) {
            // Locked, so that another write into the folder takes it for no leftover while it
            // waits under the name beside.
            part.olderFd =
                ::openat(m_dir, finalName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (part.olderFd >= 0) ::flock(part.olderFd, LOCK_EX | LOCK_NB);
        }
        if (::renameat2(m_dir, part.name.c_str(), m_dir, finalName.c_str(),
                        replaces ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0) {
            // File systems without rename flags (FUSE ones such as FAT, exFAT or NTFS drivers)
            // say EINVAL: the same in plain renames.
            if (errno != EINVAL) throw std::system_error(errno, std::generic_category());
            if (replaces)
                swapInPlainly(part, finalName);
            else
                renameUnlessTaken(part.name, finalName);
        }
        part.placed = true;
        part.swapped = replaces;
        if (!replaces) part.name.clear();
        return;
    }
    const std::string procPath = "/proc/self/fd/" + std::to_string(part.fd);
    int result = ::linkat(AT_FDCWD, procPath.c_str(), m_dir, finalName.c_str(), AT_SYMLINK_FOLLOW);
    if (result != 0 && errno == ENOENT)
        result = ::linkat(part.fd, "", m_dir, finalName.c_str(), AT_EMPTY_PATH);
    if (result != 0) throw std::system_error(errno, std::generic_category());
    part.placed = true;
}

// Every older file back under its name, and this write's own files gone.
void UnnamedParts::takeBack(const std::vector<std::string>& finalNames) {
    for (size_t i = m_parts.size(); i-- > 0;) {
        Part& part = m_parts[i];
        if (!part.placed) continue;
        if (part.swapped) {
            const char* older = part.name.c_str();
            const char* name = finalNames[i].c_str();
            if (holdsPart(finalNames[i], part)) {
                if (::renameat2(m_dir, older, m_dir, name, RENAME_EXCHANGE) == 0) {
                    part.swapped = false;  // this write's part is under the name beside now
                } else if (errno == EINVAL && ::renameat(m_dir, older, m_dir, name) == 0) {
                    // Without exchanges the older file simply replaces this write's part.
                    part.swapped = false;
                    part.name.clear();
                }
            }
        } else if (holdsPart(finalNames[i], part)) {
            ::unlinkat(m_dir, finalNames[i].c_str(), 0);
        }
        part.placed = false;
    }
    ::fsync(m_dir);
}

void UnnamedParts::commit(const std::vector<std::string>& finalPaths, bool force,
                          std::stop_token stop) {
    for (size_t i = 0; i < m_parts.size(); ++i)
        if (::fdatasync(m_parts[i].fd) != 0) fail("cannot write", finalPaths[i], errno);
    if (stop.stop_requested()) throw MediaError("stopped");
    std::vector<std::string> finalNames;
    for (const std::string& path : finalPaths) finalNames.push_back(baseName(path));
    for (size_t i = 0; i < m_parts.size(); ++i) {
        try {
            place(m_parts[i], finalNames[i], force);
        } catch (const std::system_error& error) {
            takeBack(finalNames);
            fail("cannot name", finalPaths[i], error.code().value());
        }
    }
    if (::fsync(m_dir) != 0) {
        const int error = errno;
        takeBack(finalNames);
        fail("cannot write the names of the parts in", m_folder, error);
    }
    // Committed: the older files, now under the names beside, go.
    bool removed = false;
    for (Part& part : m_parts)
        if (part.swapped) {
            ::unlinkat(m_dir, part.name.c_str(), 0);
            part.swapped = false;
            part.name.clear();
            removed = true;
        }
    if (removed) ::fsync(m_dir);
}

void writeBehind(int fd, int64_t from, int64_t to) {
    if (to > from) ::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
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

std::vector<WrittenPart> writeParts(const std::string& sourcePath,
                                    const std::vector<uint32_t>& cutFrames,
                                    const std::string& outputDir, const std::string& stem,
                                    bool force, const MediaProgress& progress, std::stop_token stop,
                                    std::string* copyDeclined,
                                    const std::vector<int64_t>& maxBytes) {
    const SourceFile source(sourcePath);
    std::vector<WrittenPart> written;
    const char* writer = "avi-copy";
    std::string matroskaDeclined;
    if (std::optional<std::vector<WrittenPart>> copied =
            copyAviParts(source, cutFrames, outputDir, stem, force, progress, stop, kAviRiffLimit,
                         copyDeclined)) {
        written = std::move(*copied);
    } else if (std::optional<std::vector<WrittenPart>> matroskaCopied = matroska::copyParts(
                   source, cutFrames, outputDir, stem, force, progress, stop, &matroskaDeclined)) {
        written = std::move(*matroskaCopied);
        writer = "matroska-copy";
    } else if (std::string why;
               std::optional<std::vector<WrittenPart>> copiedMp4 = mp4::copyMp4Parts(
                   source, cutFrames, outputDir, stem, force, progress, stop, &why)) {
        written = std::move(*copiedMp4);
        writer = "mp4-copy";
    } else {
        if (copyDeclined && !matroskaDeclined.empty()) *copyDeclined = matroskaDeclined;
        if (copyDeclined && !why.empty()) *copyDeclined = why;
        written = muxParts(source, cutFrames, maxBytes, outputDir, stem, force, progress, stop);
        writer = "libavformat";
    }
    for (WrittenPart& part : written) part.writer = writer;
    return written;
}

}  // namespace splicor::media
