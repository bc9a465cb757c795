// Program entry of the window program: the application, its one window and the event loop.
#include <QApplication>
#include <QStyleFactory>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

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

}  // namespace

int main(int argc, char* argv[]) {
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
    FormMain.show();
    return QApplication::exec();
}
