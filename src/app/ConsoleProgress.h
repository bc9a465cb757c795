// A progress line on standard error for long work, shown only where a person watches a terminal.
#pragma once

#include <chrono>
#include <string>

namespace splicor::cli {

// Silent unless the descriptor is a terminal, and until the work has taken half a second; then
// one line rewritten in place ("\r"), which clear() (or the destructor) erases again.
class ConsoleProgress {
public:
    explicit ConsoleProgress(int fd = 2);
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

}  // namespace splicor::cli
