// The window on a screen that scales it by 2 (QT_SCALE_FACTOR=2, set by ctest): the film strip's
// running times are drawn at the device's pixels, not as a small bitmap with stretched spacing.
#include <QtTest>

#include "UiTestSupport.h"

using splicor::testing::Controls;
using splicor::testing::WindowFixture;

class ScaledWindowTest : public QObject {
    Q_OBJECT

private slots:
    void partTimesAreDrawnAtTheScreensPixels();
};

namespace {

// The rows of the image that hold text: the part labels print white on grey.
int inkRows(const QImage& image) {
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x) ink = qGray(image.pixel(x, y)) > 220;
        rows += ink;
    }
    return rows;
}

}  // namespace

void ScaledWindowTest::partTimesAreDrawnAtTheScreensPixels() {
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
    WindowFixture fixture;
    auto form = fixture.open({fixture.writeLog(QStringLiteral("divx.log"), 135000, 80000)});
    const Controls ui(*form);
    WAIT_FOR_JOB(*form);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    for (QLabel* part : {ui.LabelTeil1, ui.LabelTeil2}) {
        QVERIFY(!part->isHidden());
        const QImage image = part->grab().toImage();
        QCOMPARE(image.devicePixelRatio(), 2.0);
        // Digits as tall as the font's capitals, counted in device pixels: twice the logical
        // height, where a bitmap strike stays at its own.
        const int capitals = QFontMetrics(part->font()).capHeight();
        QVERIFY2(inkRows(image) >= capitals * 2 * 0.8,
                 qPrintable(QStringLiteral("%1 rows of ink, capitals %2 logical pixels")
                                .arg(inkRows(image))
                                .arg(capitals)));
        // Nothing of the text is cut off.
        QVERIFY(QFontMetrics(part->font()).horizontalAdvance(part->text()) <= part->width());
    }
}

QTEST_MAIN(ScaledWindowTest)
#include "ScaledWindowTest.moc"
