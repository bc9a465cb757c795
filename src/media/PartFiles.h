// What every way of writing parts shares: the parts' names and checks before anything is
// written, the temporary files they are written under, and the report of what was written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "media/PartWriter.h"
#include "media/SetJournal.h"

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

// The files of one write, built without a name in the output folder (O_TMPFILE) and named as
// one set at the commit. Where the file system has no unnamed files, each is a ".splicor-XXXXXX"
// file kept open and locked, which a later write into the folder removes once no process holds
// it. Whatever is not committed is gone when this object is.
class UnnamedParts {
public:
    // Checks that the folder is one, opens it, takes the set of files "<stem>.…" for this write
    // alone (another write of it under way refuses this one), takes back the sets that writes
    // which died there were naming, and removes what they left. Throws MediaError.
    UnnamedParts(const std::string& outputDir, const std::string& stem);
    ~UnnamedParts();
    UnnamedParts(const UnnamedParts&) = delete;
    UnnamedParts& operator=(const UnnamedParts&) = delete;

    // A new empty file of the set, to be named finalPath (in the output folder) at the commit:
    // readable and writable, with the permissions the user's umask gives; its descriptor (owned
    // here).
    int create(const std::string& finalPath);
    // The files that go with the parts (subtitles cut with them), each written into a file of
    // its own like a part and named in the same commit.
    void addCompanions(const std::vector<CompanionFile>& companions);
    // Every file flushed to disk and given its final name, as one: a journal naming the final
    // names and the hidden names the older files (with force) move aside to is written and
    // flushed first, and its removal is the commit. A failure or a stop request at any step
    // before it puts every older file back and removes this write's names; a write that dies
    // meanwhile is taken back by the next write into the folder. Without force none replaces a
    // file. Throws MediaError ("stopped" for a stop request; beginning with kNotTakenBack when
    // even the rollback failed, the set left to the next write's).
    void commit(bool force, std::stop_token stop = {});

private:
    struct Part {
        std::string path;  // its final name, in the output folder
        int fd = -1;
        std::string hidden;  // its name until the commit where it needs one, "" when unnamed
        int olderFd = -1;    // the older file, held locked while it waits under its hidden name
    };
    int placeNew(Part& part, const std::string& finalName);
    void takeBack(SetJournal& journal, const std::vector<JournalEntry>& done,
                  const std::string& why);
    [[noreturn]] void fail(const std::string& what, const std::string& path, int error) const;

    std::string m_folder;
    std::string m_stem;
    int m_dir = -1;
    std::unique_ptr<SetLock> m_lock;
    bool m_unnamed = true;  // O_TMPFILE works here
    std::vector<Part> m_parts;
};

// How the message of a commit whose rollback failed begins.
inline constexpr const char* kNotTakenBack = "the parts could not all be taken back";

// Starts writing the file's bytes [from, to) to disk without waiting, so that the flush at the
// commit has little left to do.
void writeBehind(int fd, int64_t from, int64_t to);

// The report of parts written under finals, starting at firstFrames.
std::vector<WrittenPart> writtenParts(const std::vector<std::string>& finals,
                                      const std::vector<int64_t>& firstFrames, int64_t frameCount);

}  // namespace splicor::media
