// A set of files named as one in a folder: the lock that lets one write name a set at a time,
// the journal that tells what a write was naming, and the rollback that a write which died there
// leaves to the next one.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace splicor::media {

// One name of a set: the final name in the folder and the hidden name the older file under it
// waits under while the set is named ("" when there was none).
struct JournalEntry {
    std::string name;
    std::string older;
};

// Held while one write makes the set of files named "<stem>.…" in a folder: the check of what is
// there, the files and their names. It is an abstract socket, which the kernel gives back when
// the process ends in any way and which leaves nothing in the folder.
class SetLock {
public:
    // Throws MediaError when another write of the set is under way: it is refused, not waited
    // for, as that write may take minutes and would replace or claim the names checked here.
    SetLock(dev_t device, ino_t folder, const std::string& folderName, const std::string& stem);
    ~SetLock();
    SetLock(const SetLock&) = delete;
    SetLock& operator=(const SetLock&) = delete;

private:
    int m_socket = -1;
};

// A fresh ".splicor-XXXXXX" name, the form every hidden file of a write has.
std::string hiddenName();

// A file under a fresh ".splicor-XXXXXX" name in the folder, read-write, locked (flock) by this
// process; its name is checked still its own once locked, as a write cleaning up leftovers may
// take an unlocked one. Throws MediaError naming `what`.
int createHidden(int dir, const std::string& what, std::string& name);

// Whether name in the folder is the file open as fd.
bool namesFile(int dir, const std::string& name, int fd);

// Renames from to to in the folder unless to exists; the error number, 0 when it went.
int renameNoReplace(int dir, const std::string& from, const std::string& to);

// The journal of one write's set, in the folder while the set is named.
class SetJournal {
public:
    SetJournal(int dir, const std::string& folder, const std::string& stem);
    ~SetJournal();
    SetJournal(const SetJournal&) = delete;
    SetJournal& operator=(const SetJournal&) = delete;

    // The entries written, flushed and named, the folder flushed: from here on a write that dies
    // is rolled back by the next. Throws MediaError.
    void write(const std::vector<JournalEntry>& entries);
    // Removed and the folder flushed: the set's commit. Throws MediaError.
    void remove();
    bool written() const { return m_fd >= 0; }

private:
    int m_dir;
    std::string m_folder;
    std::string m_name;
    int m_fd = -1;
};

// Takes the set back: each older file under its name again, each name given to a new file
// removed. Idempotent, so that a rollback cut short is done again whole. Returns the first
// error number, 0 when all went.
int rollBack(int dir, const std::vector<JournalEntry>& entries);

// What a write into the folder does first: every journal there whose writer is gone (it is no
// longer locked) rolled back, flushed and removed. Returns a line per set taken back. Throws
// MediaError when one cannot be taken back; it stays for the next try.
// A write waits for the journal of its own set (ownStem) while another write takes it back.
std::vector<std::string> recoverSets(int dir, const std::string& folder,
                                     const std::string& ownStem = "");

// Removes the ".splicor-XXXXXX" files that writes which ended abruptly left, unless a process
// holds them locked or a journal still names them.
void removeLeftovers(int dir);

// splicor-cli --recover: recoverSets and the leftovers' removal in `folder`, and nothing else.
// Returns a line per set taken back. Throws MediaError.
std::vector<std::string> recoverFolder(const std::string& folder);

}  // namespace splicor::media
