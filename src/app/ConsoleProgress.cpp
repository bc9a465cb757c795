// ConsoleProgress: the start delay, the rewritten line and its erasure.
#include "app/ConsoleProgress.h"

#include <unistd.h>

#include <algorithm>

#include "app/Output.h"

namespace splicor::cli {

namespace {
constexpr auto kDelay = std::chrono::milliseconds(500);
}

ConsoleProgress::ConsoleProgress(int fd)
    : m_fd(fd), m_terminal(::isatty(fd) == 1), m_start(Clock::now()) {}

void ConsoleProgress::show(const std::string& what, int percent) {
    if (!m_terminal || Clock::now() - m_start < kDelay) return;
    const std::string text =
        "splicor-cli: " + what + " " + std::to_string(std::clamp(percent, 0, 100)) + "%";
    if (text == m_shown) return;
    // Spaces cover what a longer text left behind.
    const size_t cover = m_shown.size() > text.size() ? m_shown.size() - text.size() : 0;
    writeAll("\r" + text + std::string(cover, ' '), m_fd);
    m_shown = text;
}

void ConsoleProgress::clear() {
    if (m_shown.empty()) return;
    writeAll("\r" + std::string(m_shown.size(), ' ') + "\r", m_fd);
    m_shown.clear();
}

}  // namespace splicor::cli
