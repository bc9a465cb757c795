// Program entry of the window program: the application, its one window and the event loop.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/Heap.h"
#include "ui/FormMain.h"

namespace {

// --help and --version answer on standard output, without a display; any other first argument
// is the file to read.
constexpr const char* kUsage =
    "Usage: splicor [FILE [AUDIO_KBPS]]\n"
    "Opens the Splicor window: where to cut a movie into parts of equal size for CDs.\n\n"
    "  FILE        a DivX 5 two-pass log, an AVI, Matroska, MP4 or QuickTime file to read\n"
    "  AUDIO_KBPS  the accumulated audio bitrate in kbps to plan it with\n"
    "  --help      print this help and exit\n"
    "  --version   print the version and exit\n\n"
    "splicor-cli gives the same plan, and writes the parts, on the command line.\n";

std::optional<int> answerOption(int argc, char* argv[]) {
    if (argc < 2) return std::nullopt;
    const char* text = nullptr;
    if (std::strcmp(argv[1], "--help") == 0) text = kUsage;
    if (std::strcmp(argv[1], "--version") == 0) text = "splicor " SPLICOR_VERSION "\n";
    if (!text) return std::nullopt;
    return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 2;
}

int signalPipe[2] = {-1, -1};

void passSignalOn(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(signalPipe[1], &number, 1);
    errno = saved;
}

// Ctrl-C in the terminal, SIGTERM at logout, a closed terminal and Ctrl-\ close the window as
// its close button does (which stops a write and leaves nothing of it), then end the program
// with 128 + the signal's number. The handler only writes to a pipe; the event loop does the rest.
void closeOnSignals(splicor::TFormMain& window) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        unsigned char number = 0;
        if (::read(signalPipe[0], &number, 1) != 1) return;
        window.close();
        QCoreApplication::exit(128 + number);
    });
    struct sigaction action {};
    action.sa_handler = passSignalOn;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char* argv[]) {
    splicor::returnLargeBlocksToTheSystem();
    if (const std::optional<int> exitCode = answerOption(argc, argv)) return *exitCode;
    const bool styleChosen = qEnvironmentVariableIsSet("QT_STYLE_OVERRIDE") ||
                             QStringList(argv, argv + argc).contains(QStringLiteral("-style"));
    QApplication application(argc, argv);
    // Past a file-size limit a part's write then fails (EFBIG) and the parts are removed, rather
    // than the window being killed with their temporary files left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    // The window's places and sizes assume group boxes with their caption on the frame line,
    // as the classic style draws them; an explicit -style still wins.
    if (!styleChosen) QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    // The name only: a display name would be added to every window title on X11.
    QApplication::setApplicationName(QStringLiteral("Splicor"));
    // Wayland desktops find the menu entry, and with it the icon, by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("splicor"));
    // The arguments as the system passed them (Qt's own options removed): a file name need
    // not be text in the system's encoding, and its bytes are what opens the file.
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i) arguments << QByteArray(argv[i]);
    splicor::TFormMain FormMain(arguments);
    closeOnSignals(FormMain);
    FormMain.show();
    return QApplication::exec();
}
