// ConsoleProgress on a pseudo-terminal and on a pipe: silent at first, one rewritten line later,
// erased at the end; never a byte where no terminal is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <thread>

#include "app/ConsoleProgress.h"

namespace splicor::cli {
namespace {

// What is waiting to be read on fd, without blocking.
std::string pending(int fd) {
    std::string text;
    char buffer[256];
    pollfd poll{fd, POLLIN, 0};
    while (::poll(&poll, 1, 50) > 0 && (poll.revents & POLLIN)) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

TEST(ConsoleProgress, TerminalLineAppearsAfterHalfASecondAndIsErased) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal";
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);  // bytes through unchanged
    ::tcsetattr(slave, TCSANOW, &raw);
    {
        ConsoleProgress progress(slave);
        progress.show("reading", 10);
        EXPECT_EQ(pending(master), "");  // short work shows nothing
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        progress.show("writing 3 parts", 42);
        progress.show("writing 3 parts", 42);  // the same text is not written again
        EXPECT_EQ(pending(master), "\rsplicor-cli: writing 3 parts 42%");
        progress.show("reading", 150);
        EXPECT_EQ(pending(master), "\rsplicor-cli: reading 100%" + std::string(7, ' '));
    }
    EXPECT_EQ(pending(master), "\r" + std::string(25, ' ') + "\r");
    ::close(slave);
    ::close(master);
}

TEST(ConsoleProgress, NothingWhereNoTerminalIs) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    {
        ConsoleProgress progress(pipe[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        progress.show("reading", 50);
    }
    ::close(pipe[1]);
    char byte;
    EXPECT_EQ(::read(pipe[0], &byte, 1), 0);
    ::close(pipe[0]);
}

}  // namespace
}  // namespace splicor::cli
