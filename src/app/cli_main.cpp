// splicor-cli: the window's analysis and plan for scripts, on one file or many in turn.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <future>
#include <optional>
#include <utility>

#include "analysis/AnalyseFile.h"
#include "app/CliExit.h"
#include "app/CliOptions.h"
#include "app/CliReport.h"
#include "app/CliRun.h"
#include "app/ConsoleProgress.h"
#include "app/CutList.h"
#include "app/Heap.h"
#include "app/Output.h"
#include "app/StopSignals.h"

namespace {

using namespace splicor::cli;

// The files' plans in order: one at a time with its reading progress, or (--jobs N) up to N
// read at once on threads of their own, ahead of the one being written and printed.
class Planner {
public:
    explicit Planner(const CliSettings& settings) : m_settings(settings) {}
    FileRun plan(size_t index) {
        if (m_settings.jobs == 1) {
            ConsoleProgress console(2, m_settings.quiet);
            return planFile(m_settings.files[index], m_settings, &console);
        }
        launch();
        FileRun run = m_ahead.front().get();
        m_ahead.pop_front();
        launch();
        return run;
    }

private:
    void launch() {
        const size_t jobs = static_cast<size_t>(m_settings.jobs);
        for (; m_launched < m_settings.files.size() && m_ahead.size() < jobs; ++m_launched)
            m_ahead.push_back(std::async(std::launch::async, planFile,
                                         std::cref(m_settings.files[m_launched]),
                                         std::cref(m_settings), nullptr));
    }

    const CliSettings& m_settings;
    std::deque<std::future<FileRun>> m_ahead;
    size_t m_launched = 0;
};

// What a file's run prints on standard output.
std::string outputOf(const FileRun& run, const CliSettings& settings, bool many) {
    if (settings.cutList) {
        if (run.reported) return cutList(run.report, *settings.cutList, many);
        // mkvmerge's list keeps a line per file.
        return *settings.cutList == CutListFormat::Mkvmerge && many ? "\n" : "";
    }
    if (settings.json) {
        if (run.reported) return toJson(run.report, many);
        return many ? errorJson(run.file, run.error) : "";
    }
    if (settings.quiet) return "";
    if (!many) return run.reported ? toText(run.report) : "";
    return run.reported ? toText(run.report) : errorText(run.file, run.error);
}

// The report is printed whole or the run ends with 2 and the reason.
bool printed(const std::string& text) {
    const std::string failure = writeAll(text);
    if (failure.empty()) return true;
    writeAll(outputFailure(failure), 2);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    splicor::setUpHugePageHeap();
    ignoreBrokenPipe();
    exitTwoWhenOutOfMemory();
    const ParsedCommandLine parsed = parseCommandLine(argc, argv);
    if (!parsed.settings) {
        writeAll(parsed.err, 2);
        return printed(parsed.out) ? parsed.exitCode : kExitNotAnalysed;
    }
    const CliSettings& settings = *parsed.settings;
    if (!settings.recover.empty()) return recoverFolder(settings.recover);
    for (const std::string& file : settings.files)
        if (settings.request.write && !readsThroughLibav(file, settings) &&
            !splicor::isAviName(file)) {
            writeAll("splicor-cli: --write cuts a movie, and " + file +
                         " is read as a two-pass log, which names no movie to cut\nRun "
                         "'splicor-cli --help' for the options.\n",
                     2);
            return kExitUsage;
        }

    const bool many = settings.files.size() > 1;
    // A CSV's header goes with its first rows: a run where nothing fits prints nothing.
    std::string header = cutListHeader(settings.cutList.value_or(CutListFormat::Mkvmerge), many);
    std::optional<StopSignals> interrupt;
    const auto guardWrites = [&interrupt] {
        if (interrupt) return;
        interrupt.emplace();
        // Past a file-size limit a write then fails (EFBIG) and the parts are removed, rather
        // than the process being killed with its temporary files left behind.
        ::signal(SIGXFSZ, SIG_IGN);
    };
    // Threads that plan ahead inherit the blocked signals, so that none of them is killed by
    // a Ctrl-C meant for a write.
    if (settings.request.write && settings.jobs > 1) guardWrites();
    Planner planner(settings);
    std::optional<FileRun> run;
    int exitCode = kExitAnalysed;
    for (size_t i = 0; i < settings.files.size(); ++i) {
        run = planner.plan(i);
        if (settings.request.write && run->reported) {
            guardWrites();
            ConsoleProgress console(2, settings.quiet);
            writeParts(*run, settings, interrupt->token(), console);
        }
        writeAll(run->messages, 2);
        if (run->exitCode == kExitInterrupted)
            return interrupt && interrupt->exitCode() ? interrupt->exitCode() : kExitInterrupted;
        exitCode = std::max(exitCode, run->exitCode);
        const std::string separator =
            many && i > 0 && !settings.json && !settings.cutList && !settings.quiet ? "\n" : "";
        std::string output = separator + outputOf(*run, settings, many);
        if (run->reported && !header.empty()) output = std::exchange(header, "") + output;
        if (!printed(output)) {
            const auto& keyFrames = run->report.keyFrames;
            if (run->reported && keyFrames && keyFrames->parts && !keyFrames->parts->empty()) {
                std::string names;
                for (const auto& part : *keyFrames->parts) names += " " + part.file;
                writeAll("splicor-cli: the parts were written all the same:" + names + "\n", 2);
            }
            return kExitNotAnalysed;
        }
    }
    // Ends without freeing what main holds: the memory goes with the process at once, while
    // giving back the positions' mapping first costs a page-table flush of its own.
    std::exit(exitCode);
}
