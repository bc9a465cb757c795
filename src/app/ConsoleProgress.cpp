// ConsoleProgress: the start delay, the rewritten line and its erasure.
#include "app/ConsoleProgress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "app/Output.h"
#include "app/TextColumns.h"

namespace splicor::cli {

namespace {
// Work shorter than half a second leaves no line at all, so quick runs print nothing to clear.
constexpr auto kDelay = std::chrono::milliseconds(500);
}

// Whether to draw is settled once here: with silent or a descriptor that is no terminal, show()
// never writes. The half-second delay counts from construction.
ConsoleProgress::ConsoleProgress(int fd, bool silent)
    : m_fd(fd), m_terminal(!silent && ::isatty(fd) == 1), m_start(Clock::now()) {}

void ConsoleProgress::show(const std::string& what, int percent) {
    if (!m_terminal || Clock::now() - m_start < kDelay) return;
    const std::string text =
        "splicor-cli: " + what + " " + std::to_string(std::clamp(percent, 0, 100)) + "%";
    // An unchanged text, such as the same percent again, costs no write.
    if (text == m_shown) return;
    // Spaces cover what a longer text left behind.
    const size_t cover = m_shown.size() > text.size() ? m_shown.size() - text.size() : 0;
    // "\r" returns to the start of the line. From "splicor-cli: reading 100%" to "splicor-cli:
    // reading 5%" the text is 2 characters shorter, so 2 spaces follow it.
    writeAll("\r" + text + std::string(cover, ' '), m_fd);
    m_shown = text;
}

void ConsoleProgress::clear() {
    if (m_shown.empty()) return;
    // The second "\r" leaves the cursor at column 0, so the next message starts on the cleared
    // line.
    writeAll("\r" + std::string(m_shown.size(), ' ') + "\r", m_fd);
    m_shown.clear();
}

// Speed and time left count from construction, so it should be built just before the writing
// starts.
WriteProgress::WriteProgress(ConsoleProgress& console, std::vector<int64_t> partBytes)
    : m_console(console),
      m_partBytes(std::move(partBytes)),
      m_start(std::chrono::steady_clock::now()) {}

void WriteProgress::show(int percent) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
    m_console.show(writeProgressText(percent, m_partBytes, elapsed.count()), percent);
}

std::string writeProgressText(int percent, const std::vector<int64_t>& partBytes, double seconds) {
    const int64_t total = std::accumulate(partBytes.begin(), partBytes.end(), int64_t{0});
    // For example, with parts {100, 200, 100} at 50%, done is 200. The loop passes part 1 (before
    // 100) and stops at part 2 (before 300), giving "part 2/3". It never goes past the last part,
    // so 100% stays on it.
    const int64_t done = total * std::clamp(percent, 0, 100) / 100;
    size_t part = 0;
    for (int64_t before = 0; part + 1 < partBytes.size(); ++part) {
        before += partBytes[part];
        if (done < before) break;
    }
    // Within 80 columns with the "splicor-cli: " before and the percent behind.
    // GiB from 1 GiB, with one decimal fewer from 100 GiB.
    const bool gigabytes = total >= 1073741824;
    // Below 1 GiB the unit is MiB with one decimal. From 1 GiB it is GiB with two decimals, and
    // from 100 GiB one decimal.
    const bool hundreds = total >= 107374182400;
    const auto amount = [gigabytes, hundreds](double bytes) {
        char text[32];
        std::snprintf(text, sizeof text, gigabytes && !hundreds ? "%.2f" : "%.1f",
                      bytes / (gigabytes ? 1073741824.0 : 1048576.0));
        return std::string(text);
    };
    std::string text = "writing part " + std::to_string(part + 1) + "/" +
                       std::to_string(partBytes.size()) + ", " + amount(static_cast<double>(done)) +
                       "/" + amount(static_cast<double>(total)) + (gigabytes ? " GiB" : " MiB");
    // Until some bytes are done and time has passed there is no speed to divide by, so only the
    // amounts show.
    if (done > 0 && seconds > 0) {
        const double speed = static_cast<double>(done) / seconds;
        const std::string left = clockTime(static_cast<double>(total - done) / speed);
        char rate[32];
        const double megabytesPerSecond = speed / 1048576.0;
        std::snprintf(rate, sizeof rate, megabytesPerSecond < 100 ? "%.1f" : "%.0f",
                      megabytesPerSecond);
        // The time left is kept only up to its first '.'.
        text += std::string(", ") + rate + " MiB/s, " + left.substr(0, left.find('.')) + " left";
    }
    // The trailing comma separates this text from the percent that show() appends.
    return text + ",";
}

}  // namespace splicor::cli
