// Program entry of the window program: the application, its one window and the event loop.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <cerrno>
#include <csignal>

#include "ui/FormMain.h"

namespace {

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
