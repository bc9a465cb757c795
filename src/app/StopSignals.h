// The signals that end a command at a terminal (Ctrl-C, SIGTERM, a closed terminal, Ctrl-\)
// turned into a stop request while parts are written, so that the writer removes what it began.
#pragma once

#include <signal.h>

#include <atomic>
#include <stop_token>
#include <thread>

namespace splicor::cli {

// The exit code of a run a signal stopped: 128 + its number (130 for Ctrl-C).
inline constexpr int kExitSignalBase = 128;

class StopSignals {
public:
    // Blocks the signals in this thread and the threads it starts from now on, and watches
    // for them on a thread of its own.
    StopSignals();
    // Ends and joins the watcher, then lets the signals through again.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    std::stop_token token() const { return m_stop.get_token(); }
    // 128 + the first signal that asked for the stop; 0 while none did.
    int exitCode() const;

private:
    void watch(int signals);

    std::stop_source m_stop;
    std::atomic<int> m_signal{0};
    sigset_t m_previous{};
    int m_wake[2] = {-1, -1};
    std::thread m_watcher;
};

// A reader that goes away (a closed pipe) then fails the write with EPIPE, which the output
// reports, rather than ending the program silently.
void ignoreBrokenPipe();

// Memory that runs out where nothing catches it ends the program with "out of memory" and
// exit 2 rather than an abort; parts not yet named go with the process.
void exitTwoWhenOutOfMemory();

}  // namespace splicor::cli
