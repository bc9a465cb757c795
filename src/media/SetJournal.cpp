// The set lock, the journal of a set being named, its rollback, and the cleanup of what writes
// that ended abruptly left in a folder.
#include "media/SetJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "media/MediaIndex.h"

namespace splicor::media {
namespace {

// The six characters come from hiddenName, and isHiddenName demands the exact length: 9 prefix
// characters plus 6 gives 15. A journal name also begins with this prefix but runs 33 characters
// (17 plus 16 hex digits), so it is never taken for a hidden file.
constexpr const char* kHiddenPrefix = ".splicor-";
constexpr size_t kHiddenLength = 15;  // the prefix and six characters
// Journal names end in the 16 hex digits of stemHash. Every process therefore finds the same
// journal for the same stem, which recoverSets uses to recognise a write's own set.
constexpr const char* kJournalPrefix = ".splicor-journal-";
constexpr const char* kJournalHeader = "splicor journal 1";

// Appends the system's text for the error number to the message and throws. Because it never
// returns, callers can use it as the last step of an error branch.
[[noreturn]] void fail(const std::string& what, int error) {
    throw MediaError(what + ": " + std::strerror(error));
}

// FNV-1a: the same for the same stem in every build, unlike std::hash.
uint64_t stemHash(const std::string& stem) {
    uint64_t hash = 14695981039346656037ull;
    // Each byte is XORed in and then multiplied. The product wraps modulo 2^64, so the result does
    // not depend on the platform.
    for (const unsigned char byte : stem) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

std::string hex(uint64_t value) {
    char text[17];
    // Gives 16 lowercase digits, zero-padded, plus the NUL in 17 bytes; 0x1f becomes
    // "000000000000001f".
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string journalName(const std::string& stem) { return kJournalPrefix + hex(stemHash(stem)); }

// The prefix and the exact length must both match, so only names of hiddenName's form pass.
bool isHiddenName(const char* name) {
    return std::strncmp(name, kHiddenPrefix, std::strlen(kHiddenPrefix)) == 0 &&
           std::strlen(name) == kHiddenLength;
}

bool isJournalName(const char* name) {
    // Only the prefix is checked. Any file named this way is read as a journal, and parseJournal
    // decides whether its content is acceptable.
    return std::strncmp(name, kJournalPrefix, std::strlen(kJournalPrefix)) == 0;
}

// Names hold any byte but '/' and NUL: spaces, line ends and '%' are written as %XX.
std::string escaped(const std::string& text) {
    std::string out;
    for (const unsigned char byte : text) {
        // Control bytes, space, '%' and DEL become uppercase %XX, so "a b" becomes "a%20b". Each
        // field then stays a single word with no whitespace, as the >> splitting in parseJournal
        // needs.
        if (byte <= ' ' || byte == '%' || byte == 0x7f) {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            out += code;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

bool unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the '%'. For "%2" at the end of the text, i + 2 equals the
        // size, so the text is rejected.
        if (i + 2 >= text.size()) return false;
        char* end = nullptr;
        const std::string code = text.substr(i + 1, 2);
        const long byte = std::strtol(code.c_str(), &end, 16);
        // strtol stops at the first character that is not hex. Anything left over means the two
        // characters were not a hex code.
        if (*end) return false;
        out += static_cast<char>(byte);
        i += 2;
    }
    return true;
}

// Who wrote a journal, for the message of the write that takes it back.
std::string writerIdentity() {
    std::string program;
    // Reads the first line of the process's command name. If it cannot be read, the string stays
    // empty and the fallback below is used.
    std::getline(std::ifstream("/proc/self/comm"), program);
    // Zero-filled, and gethostname is given one byte less than the buffer, so the last byte stays
    // NUL even if the host name is cut short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return (program.empty() ? std::string("splicor") : program) + " (process " +
           std::to_string(::getpid()) + " on " + host + ")";
}

std::string journalText(const std::vector<JournalEntry>& entries) {
    // The text is the header, a writer line, one "name <name> <older or ->" line per entry, and
    // "end". Without the final line, parseJournal rejects a journal that was cut off partway.
    std::string text = std::string(kJournalHeader) + "\nwriter " + escaped(writerIdentity()) + "\n";
    for (const JournalEntry& entry : entries)
        text += "name " + escaped(entry.name) + " " +
                (entry.older.empty() ? std::string("-") : escaped(entry.older)) + "\n";
    return text + "end\n";
}

struct ReadJournal {
    std::string writer;
    std::vector<JournalEntry> entries;
};

// False for a journal cut short or not of this form: it is then left alone.
bool parseJournal(const std::string& text, ReadJournal& journal) {
    std::istringstream in(text);
    std::string line;
    // The first line must equal the header exactly.
    if (!std::getline(in, line) || line != kJournalHeader) return false;
    while (std::getline(in, line)) {
        // Only the "end" line makes the journal valid. Running out of lines ends at the false
        // below.
        if (line == "end") return true;
        std::istringstream words(line);
        std::string kind, first, second;
        // Fields are split on whitespace. Words after the third are ignored.
        words >> kind >> first >> second;
        if (kind == "writer") {
            if (!unescaped(first, journal.writer)) return false;
        } else if (kind == "name") {
            JournalEntry entry;
            // A name must be non-empty and contain no '/'. This keeps rollBack's renames and
            // unlinks inside the folder.
            if (!unescaped(first, entry.name) || entry.name.empty() ||
                entry.name.find('/') != std::string::npos || second.empty())
                return false;
            // The older name must be "-" or of the hidden form, so rollBack only moves hidden
            // files back over names.
            if (second != "-" &&
                (!unescaped(second, entry.older) || !isHiddenName(entry.older.c_str())))
                return false;
            journal.entries.push_back(entry);
        } else {
            return false;
        }
    }
    return false;
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        // Reads by offset from 0, independent of the descriptor's position. It retries on EINTR,
        // and on EOF or any other error it returns what was read so far.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

bool exists(int dir, const std::string& name) {
    struct stat info {};
    // With AT_SYMLINK_NOFOLLOW, a symlink counts as existing even if its target is missing. On
    // failure, errno is left for the caller (see renameNoReplace).
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The folder's entries whose names pass `keep`.
template <typename Keep>
std::vector<std::string> entries(int dir, Keep keep) {
    std::vector<std::string> names;
    // fdopendir takes ownership of its descriptor and closedir closes it, so a duplicate is listed
    // and the caller's dir stays open. The duplicate shares the file offset with dir, which is why
    // the listing is rewound first. If it cannot be opened, the result is an empty list.
    const int listing = ::dup(dir);
    DIR* folder = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!folder) {
        if (listing >= 0) ::close(listing);
        return names;
    }
    ::rewinddir(folder);
    // "." and ".." are read too, but neither predicate accepts them.
    while (const dirent* entry = ::readdir(folder))
        if (keep(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(folder);
    return names;
}

}  // namespace

bool namesFile(int dir, const std::string& name, int fd) {
    struct stat held {};
    struct stat named {};
    // Compares device and inode. The result is false if either stat fails, or if the name now
    // refers to a different file than the one held.
    return ::fstat(fd, &held) == 0 &&
           ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

int renameNoReplace(int dir, const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE does the check and the rename in one step, failing with EEXIST when the
    // target is taken.
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // File systems without rename flags (FUSE ones such as FAT, exFAT or NTFS drivers) say
    // EINVAL: the name is checked free first, and the set lock keeps other writes off it.
    if (errno != EINVAL) return errno;
    // When the name is free, fstatat has set errno to ENOENT. Any other failure, such as EACCES,
    // is returned rather than risking a rename.
    if (exists(dir, to)) return EEXIST;
    if (errno != ENOENT) return errno;
    // A plain renameat would replace the target. The check above, together with the set lock, is
    // all that prevents that.
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
}

SetLock::SetLock(dev_t device, ino_t folder, const std::string& folderName,
                 const std::string& stem) {
    // With SOCK_CLOEXEC, a child started by exec does not inherit the socket, so it cannot hold
    // the lock after this process ends.
    m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) fail("cannot lock the parts' names in " + folderName, errno);
    // The key uses the folder's device and inode, so two paths to the same folder lock the same
    // set. The key is 12 + 16 + 1 + 16 + 1 + 16 = 62 bytes, well within sun_path.
    const std::string key =
        "splicor-set/" + hex(device) + "/" + hex(folder) + "/" + hex(stemHash(stem));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, key.data(), key.size());  // abstract: a leading NUL
    // Only the leading NUL and the key are counted, with no trailing NUL, so the abstract name is
    // exactly the key.
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
    // The socket stays bound and open, which holds the lock until the destructor closes it.
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), length) == 0) return;
    const int error = errno;
    ::close(m_socket);
    // A name already bound by another process gives EADDRINUSE. That is the only case reported as
    // another write.
    if (error == EADDRINUSE)
        throw MediaError("another write of " + stem + "'s parts into " + folderName +
                         " is under way; this one is refused rather than made to wait for it "
                         "(it may take minutes, and its parts would change what was checked "
                         "here)");
    fail("cannot lock the parts' names in " + folderName, error);
}

// Closing the socket frees the abstract name for the next write of the set.
SetLock::~SetLock() { ::close(m_socket); }

std::string hiddenName() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    // If getrandom returns fewer than six bytes, all six are taken from rand() instead.
    if (::getrandom(random, sizeof random, 0) != sizeof random)
        for (unsigned char& byte : random) byte = static_cast<unsigned char>(std::rand());
    std::string name = kHiddenPrefix;
    // Each byte picks a character modulo 62: a byte of 200 gives 200 % 62 = 14, which is 'O'.
    for (const unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
    return name;
}

int createHidden(int dir, const std::string& what, std::string& name) {
    for (int attempt = 0;; ++attempt) {
        name = hiddenName();
        // 0666 less the umask, which the kernel applies.
        const int fd =
            ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // A name that is already taken (EEXIST) is retried with a new one. Any other open error
        // fails at once. O_EXCL and O_NOFOLLOW ensure an existing file or symlink is never opened.
        if (fd < 0 && (errno != EEXIST || attempt == 100)) fail("cannot create " + what, errno);
        if (fd < 0) continue;
        // Between the create and the flock, removeLeftovers in another process may have found the
        // file unlocked and unlinked it. Checking the name after locking catches this.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && namesFile(dir, name, fd)) return fd;
        ::close(fd);  // a cleanup took it before it was locked
        // With attempts numbered 0 through 100, this fails on the 101st try.
        if (attempt == 100) fail("cannot create " + what, EAGAIN);
    }
}

// The journal's name is fixed by the stem. m_fd stays -1 until write succeeds.
SetJournal::SetJournal(int dir, const std::string& folder, const std::string& stem)
    : m_dir(dir), m_folder(folder), m_name(journalName(stem)) {}

SetJournal::~SetJournal() {
    // Closing the descriptor releases its flock. A journal still named after this is left for the
    // next write's recoverSets to roll back.
    if (m_fd >= 0) ::close(m_fd);
}

void SetJournal::write(const std::vector<JournalEntry>& entries) {
    const std::string what = "the journal of the parts in " + m_folder;
    std::string hidden;
    // The journal is filled under a hidden name and only renamed to its own name once complete and
    // synced. The journal name therefore never holds partial text.
    const int fd = createHidden(m_dir, what, hidden);
    const std::string text = journalText(entries);
    int error = 0;
    // Handles short writes and retries on EINTR until the whole text is written or an error
    // occurs.
    for (size_t done = 0; done < text.size() && !error;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<size_t>(n);
    }
    // The data is synced before the rename, so after a crash a named journal has its content.
    if (!error && ::fdatasync(fd) != 0) error = errno;
    // Fails with EEXIST if a journal of this set is already named, instead of replacing it.
    if (!error) error = renameNoReplace(m_dir, hidden, m_name);
    if (error) {
        ::unlinkat(m_dir, hidden.c_str(), 0);
        ::close(fd);
        fail("cannot write " + what, error);
    }
    m_fd = fd;  // named: locked until the set is committed or taken back
    // Syncing the folder makes the name durable. If this fails, m_fd is already set, so written()
    // reports true.
    if (::fsync(m_dir) != 0) fail("cannot write the names of the parts in " + m_folder, errno);
}

void SetJournal::remove() {
    // Does nothing if no journal was written.
    if (m_fd < 0) return;
    // The journal is unlinked while still locked. Closing first would let another process's
    // recoverSets roll back a set that is being committed.
    if (::unlinkat(m_dir, m_name.c_str(), 0) != 0)
        fail("cannot remove the journal of the parts in " + m_folder, errno);
    ::close(m_fd);
    m_fd = -1;
    // Syncing the folder makes the removal durable, which is what commits the set.
    if (::fsync(m_dir) != 0) fail("cannot write the names of the parts in " + m_folder, errno);
}

int rollBack(int dir, const std::vector<JournalEntry>& entries) {
    int firstError = 0;
    // Entries are undone from last to first, the reverse of the order in which they were recorded.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        int result = 0;
        // If the older file is no longer under its hidden name, an earlier rollback already moved
        // it back, so nothing is done.
        if (!entry->older.empty()) {
            // Over the new file, if it got the name: one step, never a moment without either.
            if (exists(dir, entry->older))
                result = ::renameat(dir, entry->older.c_str(), dir, entry->name.c_str());
        } else if (exists(dir, entry->name)) {
            // This name had no older file, so the new one is removed.
            result = ::unlinkat(dir, entry->name.c_str(), 0);
        }
        // Keeps the errno of the first failed call and continues, so as many names as possible are
        // restored.
        if (result != 0 && !firstError) firstError = errno;
    }
    // Syncing the folder makes the restored names durable before the caller removes the journal.
    if (::fsync(dir) != 0 && !firstError) firstError = errno;
    return firstError;
}

std::vector<std::string> recoverSets(int dir, const std::string& folder,
                                     const std::string& ownStem) {
    std::vector<std::string> done;
    // With no own stem, as in recoverFolder, no journal is waited for: every locked one is
    // skipped.
    const std::string own = ownStem.empty() ? std::string() : journalName(ownStem);
    for (const std::string& name : entries(dir, isJournalName)) {
        // O_NONBLOCK prevents a FIFO with a journal's name from blocking the open.
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // A journal that is locked belongs to a write under way, or to a write taking it back;
        // only the latter can hold this write's own set, and it is waited for.
        if (::flock(fd, name == own ? LOCK_EX : LOCK_EX | LOCK_NB) != 0 ||
            !namesFile(dir, name, fd)) {
            ::close(fd);
            continue;
        }
        // The non-blocking lock failing, or the name no longer being this file (another process
        // rolled it back and removed it), means the journal was skipped above.
        ReadJournal journal;
        // An unreadable journal stops the whole recovery. Any journals not yet listed are not
        // processed.
        if (!parseJournal(readAll(fd), journal)) {
            ::close(fd);
            throw MediaError("the journal " + folder + "/" + name +
                             " cannot be read; it is left as it is, and so are the files it names");
        }
        // The rollback runs while the lock is held, so no other process can roll back the same
        // journal at the same time.
        const int error = rollBack(dir, journal.entries);
        if (error) {
            ::close(fd);
            fail("cannot take back the parts that " + journal.writer + " was naming in " + folder,
                 error);
        }
        // The journal is removed only after a full rollback. A failure here leaves it in place,
        // and rollBack can repeat the work safely.
        if (::unlinkat(dir, name.c_str(), 0) != 0 || ::fsync(dir) != 0) {
            const int failed = errno;
            ::close(fd);
            fail("cannot remove the journal " + folder + "/" + name, failed);
        }
        ::close(fd);
        std::string names;
        // Each set's message lists the final names that were taken back.
        for (const JournalEntry& entry : journal.entries) names += " " + entry.name;
        done.push_back(journal.writer + " ended before it had named all of its parts in " + folder +
                       "; they are taken back:" + names);
    }
    return done;
}

// A hidden file nobody holds locked is what a write that ended abruptly left: a part without
// O_TMPFILE, a journal not yet named, or an older part moved aside; the last waits for the
// rollback of the journal that names it.
void removeLeftovers(int dir) {
    // Gathers the older names from every journal, whether locked or not. The parse result is
    // ignored, so entries read before a parse failure still protect their files.
    std::vector<std::string> journaled;
    for (const std::string& name : entries(dir, isJournalName)) {
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        ReadJournal journal;
        parseJournal(readAll(fd), journal);
        ::close(fd);
        for (const JournalEntry& entry : journal.entries) journaled.push_back(entry.older);
    }
    for (const std::string& name : entries(dir, isHiddenName)) {
        // A file that a journal names waits for that journal's rollback.
        if (std::find(journaled.begin(), journaled.end(), name) != journaled.end()) continue;
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {};
        // A file is removed only if it is regular, held by no one, and still under this name. It
        // is unlinked while locked, which is what createHidden's recheck after locking relies on.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && namesFile(dir, name, fd))
            ::unlinkat(dir, name.c_str(), 0);
        ::close(fd);
    }
}

std::vector<std::string> recoverFolder(const std::string& folder) {
    // Opened read-only as a directory. The same descriptor serves for listing, renames and fsync.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) fail("cannot open the folder " + folder, errno);
    try {
        std::vector<std::string> done = recoverSets(dir, folder);
        // Runs after recoverSets, so older files that journals named have already been moved back
        // before unlocked hidden files are removed.
        removeLeftovers(dir);
        ::close(dir);
        return done;
    } catch (...) {
        ::close(dir);
        throw;
    }
}

}  // namespace splicor::media
