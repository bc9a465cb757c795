// What the tests of splicor-cli --write under faults share: a folder's entries, strace's
// presence, and a run of splicor-cli under strace that waits in one of its writes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace splicor::testing {

inline std::string quote(const std::string& text) { return "'" + text + "'"; }

// Every entry of the folder but . and .., hidden ones too.
inline std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// LeakSanitizer cannot work under ptrace: a sanitized build checks for leaks without strace.
inline const std::string kUntraceableLeakCheckOff =
    "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" ";

inline bool haveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Whether mkfs.ext4 and e2fsck, which the power-cut tests need, are at hand.
inline bool haveExt4Tools() {
    return std::system("command -v mkfs.ext4 >/dev/null && command -v e2fsck >/dev/null") == 0;
}

// A fresh 48 MB ext4 image mounted on `folder` through a loop device; false where none can be.
inline bool mountFreshExt4(const std::string& image, const std::string& folder) {
    std::filesystem::create_directories(folder);
    return std::system(("truncate -s 48M " + quote(image) + " && mkfs.ext4 -q " + quote(image) +
                        " && mount -o loop " + quote(image) + " " + quote(folder) + " 2>/dev/null")
                           .c_str()) == 0;
}

// True once the process sits in the system call `number` (also held there by strace).
inline bool inSystemCall(pid_t pid, long number) {
    const std::string wanted = std::to_string(number) + " ";
    for (int tries = 0; tries < 1000; ++tries) {
        std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
        std::string line;
        std::getline(call, line);
        if (line.rfind(wanted, 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// strace's options that hold splicor-cli for `microseconds` in its second call of each of
// `syscalls` (its first part write comes before): time in which a test acts mid-write.
inline std::string heldInSecondCall(const std::string& syscalls, int microseconds = 600000) {
    return "-e trace=" + syscalls + " -e inject=" + syscalls +
           ":delay_enter=" + std::to_string(microseconds) + ":when=2";
}

// splicor-cli started under strace with the given options (delays, most often), so that the
// test can act while the parts are being written.
class SlowRun {
public:
    SlowRun(const std::string& arguments, const TempDir& dir, const std::string& straceOptions) {
        m_err = dir.path("slow-stderr.txt");
        const std::string command = kUntraceableLeakCheckOff + "exec strace -f -o /dev/null " +
                                    straceOptions + " " + SPLICOR_CLI + " " + arguments +
                                    " >/dev/null 2>" + quote(m_err);
        m_strace = ::fork();
        if (m_strace == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~SlowRun() {
        if (m_strace > 0 && !m_waited) {
            ::kill(m_strace, SIGKILL);
            ::waitpid(m_strace, nullptr, 0);
        }
    }
    SlowRun(const SlowRun&) = delete;
    SlowRun& operator=(const SlowRun&) = delete;

    // splicor-cli's pid once it holds a part file open in `folder` (an unnamed file shows in
    // /proc as "folder/#inode (deleted)"); -1 when it ends first.
    pid_t pidOnceWriting(const std::string& folder) {
        for (int tries = 0; tries < 3000; ++tries) {
            int status = 0;
            if (::waitpid(m_strace, &status, WNOHANG) == m_strace) {
                m_waited = true;
                m_status = status;
                return -1;
            }
            const pid_t cli = child();
            if (cli > 0 && holdsPartIn(cli, folder)) return cli;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // The exit code as a shell gives it (128 + a signal that ended it).
    int wait() {
        if (!m_waited) {
            ::waitpid(m_strace, &m_status, 0);
            m_waited = true;
        }
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    }
    std::string err() const { return fileBytes(m_err); }

private:
    pid_t child() const {
        std::ifstream children("/proc/" + std::to_string(m_strace) + "/task/" +
                               std::to_string(m_strace) + "/children");
        pid_t pid = -1;
        children >> pid;
        return pid;
    }
    static bool holdsPartIn(pid_t pid, const std::string& folder) {
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
            if (!error && target.string().rfind(folder + "/#", 0) == 0) return true;
        }
        return false;
    }

    std::string m_err;
    pid_t m_strace = -1;
    bool m_waited = false;
    int m_status = 0;
};

}  // namespace splicor::testing
