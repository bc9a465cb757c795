// The parts' names, the checks before writing, the unnamed part files, and writeParts itself: the
// chunk copy for an AVI that allows it, libavformat's muxers for everything else.
#include "media/PartFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/file.h>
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

// Maps each of the four containers parts can be written in to the name of its muxer and the
// extension a part gets by default; any other container name throws MediaError, so the extension
// and the muxer are never left unknown.
OutputFormat outputFormatFor(const std::string& container) {
    if (container == "avi") return {"avi", "avi"};
    if (container == "matroska") return {"matroska", "mkv"};
    if (container == "mp4") return {"mp4", "mp4"};
    if (container == "mov") return {"mov", "mov"};
    throw MediaError("parts cannot be written in the " + container + " container");
}

// Keeps the source's own extension when the table pairs it with this container, compared without
// regard to case and returned as the source spells it, without the dot: container "mp4" with
// source "clip.M4V" gives "M4V", while "clip.avi" gives "mp4" from outputFormatFor. The table lets
// MP4 and MOV sources keep each other's names.
std::string partExtension(const std::string& container, const std::string& source) {
    // The names each container goes by: a part keeps its source's, so that web tools and
    // players that go by the name take it as they took the source (".webm", ".m4v", ".mov").
    static constexpr std::pair<std::string_view, const char*> kNames[] = {
        {"avi", ".avi"}, {"matroska", ".mkv"}, {"matroska", ".webm"}, {"matroska", ".mk3d"},
        {"mp4", ".mp4"}, {"mp4", ".m4v"},      {"mp4", ".mov"},       {"mp4", ".3gp"},
        {"mp4", ".3g2"}, {"mov", ".mov"},      {"mov", ".mp4"},       {"mov", ".m4v"},
        {"mov", ".3gp"}, {"mov", ".3g2"},
    };
    // extension() includes the leading dot, which substr(1) drops; with no extension it is empty
    // and no table entry matches it.
    const std::string extension = std::filesystem::path(source).extension().string();
    for (const auto& [named, name] : kNames)
        if (named == container && ::strcasecmp(name, extension.c_str()) == 0)
            return extension.substr(1);
    return outputFormatFor(container).extension;
}

// Numbers run from 1 to count: with count 12 the width is 2, giving "stem.part01.mkv" up to
// "stem.part12.mkv". A count of 0 gives no paths.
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

// Returns one more start than there are cuts, the first always frame 0: cuts {250, 500} of 750
// frames give {0, 250, 500}. Each cut must be above 0 and above the one before it, below
// frameCount, and a key frame, checked in that order.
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

// Opens the source read-only and keeps the stat taken at once, the baseline that checkUnchanged
// compares against.
SourceFile::SourceFile(const std::string& path) : m_path(path) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0 || ::fstat(m_fd, &m_info) != 0)
        throw MediaError(std::string("cannot open the file: ") + std::strerror(errno));
    if (!S_ISREG(m_info.st_mode)) throw MediaError("not a regular file");
}

SourceFile::~SourceFile() {
    if (m_fd >= 0) ::close(m_fd);
}

// Uses fstat on the descriptor opened at construction, so it checks the file that was opened, not
// whatever the path names now. Any change in size or in the nanosecond modification time throws.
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

namespace {

// stat follows links, so a link to a folder passes as a folder.
void checkOutputFolder(const std::string& outputDir) {
    struct stat info {};
    if (outputDir.empty()) throw MediaError("the output folder is named by an empty text");
    if (::stat(outputDir.c_str(), &info) != 0)
        throw MediaError("the output folder " + outputDir + " does not exist");
    if (!S_ISDIR(info.st_mode))
        throw MediaError("the output folder " + outputDir + " is not a folder");
}

std::string baseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

}  // namespace

// Companion files are checked beside the parts. lstat makes a dangling link count as existing, so
// it is refused without force. With force, the target is still refused when it is a folder or the
// source itself, matched by device and inode, so a hard link or symbolic link to the source is
// caught too.
void checkOutputs(const std::string& outputDir, const std::vector<std::string>& finals, bool force,
                  const SourceFile& source) {
    checkOutputFolder(outputDir);
    struct stat info {};
    std::vector<std::string> paths = finals;
    for (const CompanionFile& companion : source.companions()) paths.push_back(companion.path);
    for (const std::string& path : paths) {
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (!force) throw MediaError(path + " exists already (--force replaces it)");
        if (::stat(path.c_str(), &info) != 0) continue;  // a dangling link is replaced
        if (S_ISDIR(info.st_mode))
            throw MediaError(path + " is a folder; a part cannot replace it");
        if (info.st_dev == source.info().st_dev && info.st_ino == source.info().st_ino)
            throw MediaError(path + " is the source " + source.path() +
                             " itself; its part cannot replace it");
    }
}

// The order matters: the folder's lock is taken, by its device and inode and the stem, before any
// set is recovered or leftover removed. A throwing constructor runs no destructor, so the folder
// descriptor is closed here by hand before rethrowing.
UnnamedParts::UnnamedParts(const std::string& outputDir, const std::string& stem)
    : m_folder(outputDir), m_stem(stem) {
    checkOutputFolder(outputDir);
    m_dir = ::open(outputDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dir < 0) fail("cannot open the output folder", outputDir, errno);
    try {
        struct stat folder {};
        if (::fstat(m_dir, &folder) != 0) fail("cannot open the output folder", outputDir, errno);
        m_lock = std::make_unique<SetLock>(folder.st_dev, folder.st_ino, outputDir, stem);
        // Before anything else here: the older parts of a write that died go back first.
        recoverSets(m_dir, outputDir, stem);
        removeLeftovers(m_dir);
    } catch (...) {
        ::close(m_dir);
        throw;
    }
}

// A part still under its hidden name is unlinked only if namesFile finds that name still refers to
// this part's descriptor, so a file someone else put under the name is left alone. An O_TMPFILE
// part that was never linked has no name to remove.
UnnamedParts::~UnnamedParts() {
    for (const Part& part : m_parts) {
        if (!part.hidden.empty() && namesFile(m_dir, part.hidden, part.fd))
            ::unlinkat(m_dir, part.hidden.c_str(), 0);
        ::close(part.fd);
        if (part.olderFd >= 0) ::close(part.olderFd);
    }
    ::close(m_dir);
}

void UnnamedParts::fail(const std::string& what, const std::string& path, int error) const {
    throw MediaError(what + " " + path + ": " + std::strerror(error));
}

// Tries an unnamed O_TMPFILE file first. When the filesystem refuses that kind of file
// (EOPNOTSUPP, EISDIR or EINVAL), m_unnamed turns false and this part and every later one is
// created under a hidden name. Any other error throws. The object keeps the descriptor and closes
// it in its destructor.
int UnnamedParts::create(const std::string& finalPath) {
    Part part;
    part.path = finalPath;
    if (m_unnamed) {
        // 0666 less the umask, which the kernel applies.
        part.fd = ::openat(m_dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (part.fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
            m_unnamed = false;
        else if (part.fd < 0)
            fail("cannot create", finalPath, errno);
    }
    if (!m_unnamed) part.fd = createHidden(m_dir, finalPath, part.hidden);
    m_parts.push_back(part);
    return part.fd;
}

// The new file under its final name, which must be free; the error number, 0 when it went.
int UnnamedParts::placeNew(Part& part, const std::string& finalName) {
    // A hidden part is renamed without replacing anything, and its hidden name is cleared so the
    // destructor does not unlink it. An unnamed part is linked in through /proc/self/fd; linkat
    // fails with EEXIST on a taken name, which keeps the final name free.
    if (!part.hidden.empty()) {
        const int error = renameNoReplace(m_dir, part.hidden, finalName);
        if (!error) part.hidden.clear();
        return error;
    }
    const std::string procPath = "/proc/self/fd/" + std::to_string(part.fd);
    int result = ::linkat(AT_FDCWD, procPath.c_str(), m_dir, finalName.c_str(), AT_SYMLINK_FOLLOW);
    if (result != 0 && errno == ENOENT)  // no /proc
        result = ::linkat(part.fd, "", m_dir, finalName.c_str(), AT_EMPTY_PATH);
    return result == 0 ? 0 : errno;
}

// The steps done undone; a rollback after the journal's removal is journaled again first, so
// that a crash midway still ends with the older set.
void UnnamedParts::takeBack(SetJournal& journal, const std::vector<JournalEntry>& done,
                            const std::string& why) {
    // A journal write that fails here is ignored, because the rollback is tried anyway. The
    // journal is removed only after the rollback succeeded. An errno of 0 from a failed removal is
    // reported as EIO. When takeBack returns without throwing, the caller rethrows the original
    // error.
    if (!journal.written() && !done.empty()) {
        try {
            journal.write(done);
        } catch (const MediaError&) {
        }
    }
    int error = rollBack(m_dir, done);
    if (!error) {
        try {
            journal.remove();
        } catch (const MediaError&) {
            error = errno ? errno : EIO;
        }
    }
    if (error)
        throw MediaError(std::string(kNotTakenBack) + " (" + std::strerror(error) + ") after " +
                         why + "; the next write into " + m_folder + " or splicor-cli --recover " +
                         m_folder + " takes them back");
}

// Each companion becomes a part of its own through create, so commit names it together with the
// parts. The write loop retries on EINTR and goes on after short writes.
void UnnamedParts::addCompanions(const std::vector<CompanionFile>& companions) {
    for (const CompanionFile& companion : companions) {
        const int fd = create(companion.path);
        const char* data = companion.bytes.data();
        size_t left = companion.bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("cannot write", companion.path, errno);
            data += n;
            left -= static_cast<size_t>(n);
        }
    }
}

// The data of every part is forced to disk before any name can point at it. Then a plan is made:
// an existing name, not followed if it is a link, fails without force, throws if it is a folder,
// and otherwise gets a hidden name to move the older file to. The journal is written before the
// first rename.
void UnnamedParts::commit(bool force, std::stop_token stop) {
    for (const Part& part : m_parts)
        if (::fdatasync(part.fd) != 0) fail("cannot write", part.path, errno);
    if (stop.stop_requested()) throw Stopped();
    std::vector<JournalEntry> entries;
    for (const Part& part : m_parts) {
        JournalEntry entry{baseName(part.path), {}};
        struct stat older {};
        if (::fstatat(m_dir, entry.name.c_str(), &older, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!force) fail("cannot name", part.path, EEXIST);
            if (S_ISDIR(older.st_mode))
                throw MediaError(part.path + " is a folder; a part cannot replace it");
            entry.older = hiddenName();
        }
        entries.push_back(entry);
    }
    SetJournal journal(m_dir, m_folder, m_stem);
    std::vector<JournalEntry> done;  // the steps taken, as the rollback undoes them
    try {
        journal.write(entries);
        for (size_t i = 0; i < m_parts.size(); ++i) {
            if (stop.stop_requested()) throw Stopped();
            Part& part = m_parts[i];
            const JournalEntry& entry = entries[i];
            if (!entry.older.empty()) {
                // Locked, so that no other write takes it for a leftover while it waits.
                part.olderFd = ::openat(m_dir, entry.name.c_str(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                // Neither the open nor the lock can stop the commit: the rename goes ahead either
                // way.
                if (part.olderFd >= 0) ::flock(part.olderFd, LOCK_EX | LOCK_NB);
                if (const int error = renameNoReplace(m_dir, entry.name, entry.older))
                    fail("cannot name", part.path, error);
                done.push_back(entry);
            }
            if (const int error = placeNew(part, entry.name)) fail("cannot name", part.path, error);
            // A part placed under a free name is recorded only once it is placed. A part that
            // replaced an older file was recorded after the older file moved, so one entry covers
            // both steps.
            if (entry.older.empty()) done.push_back(entry);
        }
        // Syncing the folder makes the renames durable before the journal is removed. Removing the
        // journal is the point after which the new set stands.
        if (::fsync(m_dir) != 0) fail("cannot write the names of the parts in", m_folder, errno);
        if (stop.stop_requested()) throw Stopped();
        journal.remove();  // the commit
    } catch (const MediaError& error) {
        takeBack(journal, done, error.what());
        throw;
    }
    // The older files go; one a crash leaves is a leftover the next write removes.
    for (size_t i = 0; i < m_parts.size(); ++i) {
        if (entries[i].older.empty()) continue;
        ::unlinkat(m_dir, entries[i].older.c_str(), 0);
        ::close(m_parts[i].olderFd);
        m_parts[i].olderFd = -1;
    }
}

// Starts writeback of the bytes from `from` up to `to` without waiting for it and ignores the
// result. An empty or backward range does nothing.
void writeBehind(int fd, int64_t from, int64_t to) {
    if (to > from) ::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
}

// firstFrames needs an entry for every final path. Frames run to the next part's first frame, the
// last part to frameCount: starts {0, 250, 500} of 750 frames give 250 frames each. A file_size
// that fails through the error_code yields uintmax_t(-1), so bytes becomes -1.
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

// The source is opened once, and every writer reads it through that SourceFile. The AVI chunk
// copy, the Matroska copy and the MP4 copy are tried in that order, each returning nothing to
// decline. libavformat's muxers, the only writer given maxBytes, take the rest. copyDeclined ends
// with the last reason that is not empty: AVI's, then Matroska's, then MP4's.
std::vector<WrittenPart> writeParts(const std::string& sourcePath,
                                    const std::vector<uint32_t>& cutFrames,
                                    const std::string& outputDir, const std::string& stem,
                                    bool force, const MediaProgress& progress, std::stop_token stop,
                                    std::string* copyDeclined, const std::vector<int64_t>& maxBytes,
                                    std::vector<CompanionFile> companions) {
    SourceFile source(sourcePath);
    source.setCompanions(std::move(companions));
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
