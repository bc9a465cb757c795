// StopSignals: a signalfd and a wake-up pipe polled by a joined thread, so that nothing outlives
// the stop source it signals.
#include "app/StopSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>

namespace splicor::cli {
namespace {

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, signal);
    return signals;
}

}  // namespace

StopSignals::StopSignals() {
    const sigset_t signals = stopSignals();
    // The signals are blocked before the watcher thread is created. The thread inherits the mask,
    // so the signals wait for the signalfd instead of taking their usual action. m_previous keeps
    // the old mask for restoring.
    pthread_sigmask(SIG_BLOCK, &signals, &m_previous);
    const int watched = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (watched < 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        // Nothing to watch with: the signals end the program as before, and the parts, built
        // without a name, go with it.
        if (watched >= 0) ::close(watched);
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
        return;
    }
    // The thread starts only once both the signalfd and the pipe exist.
    m_watcher = std::thread([this, watched] { watch(watched); });
}

StopSignals::~StopSignals() {
    if (m_watcher.joinable()) {
        const char wake = 0;
        // One byte on the pipe wakes the watcher's poll; an interrupted write is retried.
        while (::write(m_wake[1], &wake, 1) < 0 && errno == EINTR) {
        }
        // Joining comes before closing the pipe and restoring the mask, so the watcher never polls
        // a closed descriptor.
        m_watcher.join();
        ::close(m_wake[0]);
        ::close(m_wake[1]);
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
}

int StopSignals::exitCode() const {
    const int signal = m_signal.load();
    // For example, SIGINT (2) gives kExitSignalBase + 2.
    return signal ? kExitSignalBase + signal : 0;
}

void StopSignals::watch(int signals) {
    pollfd watched[2] = {{signals, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A wake-up ends watching even when a signal is also readable.
        if (watched[1].revents) break;
        signalfd_siginfo info{};
        if (::read(signals, &info, sizeof info) == sizeof info) {
            int none = 0;
            // Only the first signal is kept for exitCode(); later ones still request a stop.
            m_signal.compare_exchange_strong(none, static_cast<int>(info.ssi_signo));
            m_stop.request_stop();
        }
    }
    ::close(signals);
}

// With SIGPIPE ignored, writing to a closed pipe fails with EPIPE, which writeAll() returns as its
// reason.
void ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void exitTwoWhenOutOfMemory() {
    std::set_terminate([] {
        try {
            if (const std::exception_ptr failure = std::current_exception())
                std::rethrow_exception(failure);
        } catch (const std::bad_alloc&) {
            static constexpr char kMessage[] = "splicor-cli: out of memory\n";
            (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
            ::_exit(2);
        } catch (...) {
        }
        // Any exception other than bad_alloc, or none at all, ends in abort().
        std::abort();
    });
}

}  // namespace splicor::cli
