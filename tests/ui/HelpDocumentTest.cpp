// Where the window finds its help document, and its icon drawn from the installed SVG.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "ui/HelpDocument.h"
#include "ui/Pictures.h"

using namespace splicor;

class HelpDocumentTest : public QObject {
    Q_OBJECT

private slots:
    void findsTheDocument_data();
    void findsTheDocument();
    void iconIsTheInstalledSvg();
};

namespace {

// Creates the parent folders first, since a fresh temporary root holds only usr/bin; the content
// is a minimal HTML page, because only the file's existence matters here.
void writeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<html></html>");
}

}  // namespace

// Each row says which of the two copies exist, and expected is relative to the temporary root.
// When both exist the copy beside the program wins, and when neither exists the function still
// returns that path rather than an empty one.
void HelpDocumentTest::findsTheDocument_data() {
    QTest::addColumn<bool>("beside");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("build tree: beside the program") << true << false << "usr/bin/Doc/Splicor.html";
    QTest::newRow("installed: the doc folder")
        << false << true << "usr/share/doc/splicor/Splicor.html";
    QTest::newRow("both: the copy beside the program")
        << true << true << "usr/bin/Doc/Splicor.html";
    QTest::newRow("neither: beside, which opens nothing")
        << false << false << "usr/bin/Doc/Splicor.html";
}

void HelpDocumentTest::findsTheDocument() {
    QFETCH(bool, beside);
    QFETCH(bool, installed);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QDir().mkpath(root.filePath("usr/bin"));
    if (beside) writeFile(root.filePath("usr/bin/Doc/Splicor.html"));
    if (installed) writeFile(root.filePath("usr/share/doc/splicor/Splicor.html"));
    // The program folder is passed with a trailing slash, and the result is compared as a full
    // path under the root, which QTemporaryDir deletes when the test ends.
    QCOMPARE(helpDocumentPath(root.filePath("usr/bin") + "/"), root.filePath(expected));
}

void HelpDocumentTest::iconIsTheInstalledSvg() {
    // A missing resource would give an empty icon without any message.
    const QIcon icon = pictures::windowIcon();
    QCOMPARE(icon.pixmap(16).size(), QSize(16, 16));
    // An SVG renders at any size, so two larger sizes are checked too. At each size the centre and
    // the point a quarter across must have the given colours, and the top-left corner must be
    // fully transparent.
    for (int size : {48, 256}) {
        const QImage image = icon.pixmap(size).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        QCOMPARE(image.pixelColor(size / 2, size / 2), QColor(255, 255, 0));    // the cut
        QCOMPARE(image.pixelColor(size / 4, size / 2), QColor(136, 134, 132));  // a frame
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }
}

QTEST_MAIN(HelpDocumentTest)
#include "HelpDocumentTest.moc"
