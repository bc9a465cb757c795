// Program entry of the window program: the application, its one window and the event loop.
#include <QApplication>
#include <QStyleFactory>
#include <csignal>

#include "ui/FormMain.h"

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
    FormMain.show();
    return QApplication::exec();
}
