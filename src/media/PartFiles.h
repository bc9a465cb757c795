// What every way of writing parts shares: the parts' names and checks before anything is
// written, the temporary files they are written under, and the report of what was written.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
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

// Throws MediaError when outputDir is no folder, a part name (or a companion's of the source) is a
// folder or (links followed) the source itself, or (without force) one exists already.
void checkOutputs(const std::string& outputDir, const std::vector<std::string>& finals, bool force,
                  const SourceFile& source);

// The parts of one write, built as files without a name in the output folder (O_TMPFILE) and
// named together at the commit. Where the file system has no unnamed files, each is a
// ".splicor-XXXXXX" file kept open and locked, which a later write into the folder removes once
// no process holds it. Whatever is not committed is gone when this object is.
class UnnamedParts {
public:
    // Opens the folder and removes what a crashed write left in it. Throws MediaError.
    explicit UnnamedParts(const std::string& outputDir);
    ~UnnamedParts();
    UnnamedParts(const UnnamedParts&) = delete;
    UnnamedParts& operator=(const UnnamedParts&) = delete;

    // A new empty part, readable and writable, with the permissions the user's umask gives; its
    // descriptor (owned here). finalPath names it in messages.
    int create(const std::string& finalPath);
    // The files that go with the parts, each written into a file of its own like a part; commit
    // names them after the parts.
    void addCompanions(const std::vector<CompanionFile>& companions);
    // Every part flushed to disk and given its name in partPaths (the companions theirs after
    // them), then the folder flushed.
    // Without force none replaces a file; with it, older files are swapped out one by one and
    // removed once all are in place. A failure at any step puts every older file back and
    // removes only this write's own files (told by their inode). A stop requested while the
    // parts were flushed (seconds, for large ones) still stops the write before any is named.
    // Throws MediaError.
    void commit(const std::vector<std::string>& partPaths, bool force, std::stop_token stop = {});

private:
    struct Part {
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        std::string name;      // its name beside the final one, "" while it has none
        bool placed = false;   // under its final name
        bool swapped = false;  // and the older file under `name`
        int olderFd = -1;      // the older file, held locked while it waits under `name`
    };
    void nameBeside(Part& part);
    void place(Part& part, const std::string& finalName, bool force);
    void renameUnlessTaken(const std::string& from, const std::string& to) const;
    void swapInPlainly(Part& part, const std::string& finalName);
    void takeBack(const std::vector<std::string>& finalNames);
    bool holdsPart(const std::string& name, const Part& part) const;
    void removeLeftovers();
    [[noreturn]] void fail(const std::string& what, const std::string& path, int error) const;

    std::string m_folder;
    int m_dir = -1;
    bool m_unnamed = true;  // O_TMPFILE works here
    std::vector<Part> m_parts;
    std::vector<std::string> m_companionPaths;  // the last parts' final paths
};

// Starts writing the file's bytes [from, to) to disk without waiting, so that the flush at the
// commit has little left to do.
void writeBehind(int fd, int64_t from, int64_t to);

// The report of parts written under finals, starting at firstFrames.
std::vector<WrittenPart> writtenParts(const std::vector<std::string>& finals,
                                      const std::vector<int64_t>& firstFrames, int64_t frameCount);

}  // namespace splicor::media
