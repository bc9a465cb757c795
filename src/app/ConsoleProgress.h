// A progress line on standard error for long work, shown only where a person watches a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace splicor::cli {

// Silent unless the descriptor is a terminal, and until the work has taken half a second; then
// one line rewritten in place ("\r"), which clear() (or the destructor) erases again.
class ConsoleProgress {
public:
    // silent: never a line, as for splicor-cli -q.
    explicit ConsoleProgress(int fd = 2, bool silent = false);
    ~ConsoleProgress() { clear(); }
    ConsoleProgress(const ConsoleProgress&) = delete;
    ConsoleProgress& operator=(const ConsoleProgress&) = delete;

    // What is being done ("reading", "writing 3 parts") and how far, in percent.
    void show(const std::string& what, int percent);
    void clear();

private:
    using Clock = std::chrono::steady_clock;
    int m_fd;
    bool m_terminal;
    Clock::time_point m_start;
    std::string m_shown;  // the text on the line now, "" when none
};

// A write's progress line: the part being written, the bytes done, the speed and the time left,
// estimated from the writer's percent and the parts' predicted sizes.
class WriteProgress {
public:
    WriteProgress(ConsoleProgress& console, std::vector<int64_t> partBytes);
    void show(int percent);

private:
    ConsoleProgress& m_console;
    std::vector<int64_t> m_partBytes;
    std::chrono::steady_clock::time_point m_start;
};

// "writing part 2/3, 1.5/4.4 MiB, 2.0 MiB/s, 0:00:02 left,": percent of all the parts' bytes
// done after `seconds`; speed and time left once there is something to tell.
std::string writeProgressText(int percent, const std::vector<int64_t>& partBytes, double seconds);

}  // namespace splicor::cli
