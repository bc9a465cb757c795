#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/Output.h"

namespace splicor::cli {
namespace {

TEST(Output, SaysWhyItStopped) {
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ(writeAll("x", full), "No space left on device");
    ::close(full);
    EXPECT_EQ(writeAll("x", -1), "Bad file descriptor");
    EXPECT_EQ(writeAll("", -1), "");  // nothing to write, nothing lost
    EXPECT_EQ(outputFailure("No space left on device"),
              "splicor-cli: cannot write the output: No space left on device\n");
}

// A non-blocking output that is full for a while is waited for, not given up.
TEST(Output, WaitsForANonBlockingOutput) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    const std::string text(1 << 20, 'a');
    std::string received;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the pipe fill first
        char buffer[65536];
        ssize_t got;
        while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) received.append(buffer, got);
    });
    EXPECT_EQ(writeAll(text, ends[1]), "");
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(received.size(), text.size());
}

}  // namespace
}  // namespace splicor::cli
