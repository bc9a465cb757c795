// The result display in the window: markers, part times, cut fields, the CD picture and the
// clipboard, for plans of known movies.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>

#include "UiTestSupport.h"

using splicor::TFormMain;
using splicor::testing::Controls;

namespace {

constexpr uint32_t kFrames = 135000;  // 1:30:00 at 25 fps

// A movie of kFrames frames of `bits` bits each, as the analysis would leave it.
void loadMovie(TFormMain& form, int64_t bits, int32_t audioBitsPerSecond) {
    splicor::AnalysisResults& results = form.results();
    results.FramePositions.resize(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) results.FramePositions[i] = bits * (i + 1);
    results.FrameCount = kFrames;
    results.MovieBytes = bits * kFrames / 8;
    results.FrameRate = 25;
    results.AudioBitrate = audioBitsPerSecond;
    Controls(form).EditFrames->setText(QString::number(kFrames));
}

// Right edge in the parent's coordinates: the first column past the widget.
int right(const QWidget* widget) { return widget->x() + widget->width(); }

}  // namespace

class ResultDisplayTest : public QObject {
    Q_OBJECT

private slots:
    // init() runs before every test slot; resetting the clipboard to "before" lets each test tell
    // whether anything was copied.
    void init() { QGuiApplication::clipboard()->setText(QStringLiteral("before")); }

    void oneCut() {
        splicor::testing::WindowFixture fixture;
        auto form = fixture.open();
        const Controls ui(*form);
        loadMovie(*form, 80000, 128000);
        // Emitting activated for the current CD size makes the window work out and show a plan for
        // the loaded movie.
        emit ui.ComboBoxCDsize->activated(ui.ComboBoxCDsize->currentIndex());

        QCOMPARE(ui.EditSchnitt1->text(), QStringLiteral("67492"));
        QVERIFY(ui.LabelESC->isHidden());
        QVERIFY(!ui.LabelStart->isHidden());
        QVERIFY(!ui.LabelEnde->isHidden());
        // The end marker shows the last frame's index, kFrames - 1, with its right edge at 337.
        QCOMPARE(ui.LabelEnde->text(), QStringLiteral("134999"));
        QCOMPARE(right(ui.LabelEnde), 337);
        // The part times are whole seconds cut down, not rounded, at 25 fps: frames 0..67491 are
        // 67492 frames, 2699.68 s, shown as 0:44:59; the other 135000 - 67492 = 67508 frames are
        // 2700.32 s, shown as 0:45:00.
        QCOMPARE(ui.LabelTeil1->text(), QStringLiteral("0:44:59"));
        QCOMPARE(ui.LabelTeil2->text(), QStringLiteral("0:45:00"));
        QCOMPARE(ui.ImageLinie1->x(), 175);
        QCOMPARE(ui.EditSchnitt1->x(), 152);
        QCOMPARE(ui.ImageLinie2->x(), 337);
        QCOMPARE(ui.ImageLinie3->x(), 337);
        for (QWidget* shown :
             {static_cast<QWidget*>(ui.LabelTeil1), static_cast<QWidget*>(ui.LabelTeil2),
              static_cast<QWidget*>(ui.ImageLinie1), static_cast<QWidget*>(ui.EditSchnitt1)})
            QVERIFY2(!shown->isHidden(), qPrintable(shown->objectName()));
        for (QWidget* hidden :
             {static_cast<QWidget*>(ui.LabelTeil3), static_cast<QWidget*>(ui.LabelTeil4),
              static_cast<QWidget*>(ui.ImageLinie2), static_cast<QWidget*>(ui.ImageLinie3),
              static_cast<QWidget*>(ui.EditSchnitt2), static_cast<QWidget*>(ui.EditSchnitt3)})
            QVERIFY2(hidden->isHidden(), qPrintable(hidden->objectName()));
        // Each part label sized to its text and centred between its marks.
        QCOMPARE(ui.LabelTeil1->width(), ui.LabelTeil1->sizeHint().width());
        // The first part lies between x 15 and the line at 175, and the second between 175 and
        // 338, so each label's left edge is its start plus half the space left over once its width
        // is taken away.
        QCOMPARE(ui.LabelTeil1->x(), (175 - 15 - ui.LabelTeil1->width()) / 2 + 16);
        QCOMPARE(ui.LabelTeil2->x(), (338 - 175 - ui.LabelTeil2->width()) / 2 + 176);

        QVERIFY(!ui.LabelCDs->isHidden());
        QVERIFY(!ui.ImageCDs1->isHidden());
        QVERIFY(ui.ImageCDs2->isHidden());
        QVERIFY(ui.ImageLogo->isHidden());
        QCOMPARE(ui.ImageCDs1->width(), 60);
        // The option is off: nothing copied.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }

    void threeCuts() {
        splicor::testing::WindowFixture fixture;
        auto form = fixture.open();
        const Controls ui(*form);
        loadMovie(*form, 130000, 0);
        ui.ComboBoxCDsize->setCurrentIndex(0);  // 650
        ui.CheckBoxHalf->setChecked(true);      // 3.5 CDs
        emit ui.ComboBoxCDsize->activated(ui.ComboBoxCDsize->currentIndex());

        // 650 MB CDs with the half-CD box ticked give three cuts. Each of the first three parts is
        // 38570 or 38572 frames, about 1542.8 s, shown as 0:25:42; the last part is 135000 -
        // 115714 = 19286 frames, 771.44 s, shown as 0:12:51.
        QCOMPARE(ui.EditSchnitt1->text(), QStringLiteral("38570"));
        QCOMPARE(ui.EditSchnitt2->text(), QStringLiteral("77142"));
        QCOMPARE(ui.EditSchnitt3->text(), QStringLiteral("115714"));
        QCOMPARE(ui.ImageLinie1->x(), 106);
        QCOMPARE(ui.ImageLinie2->x(), 199);
        QCOMPARE(ui.ImageLinie3->x(), 291);
        QCOMPARE(ui.EditSchnitt1->x(), 83);
        QCOMPARE(ui.EditSchnitt2->x(), 176);
        // 268 unless the end label's left edge is closer than 268 + width + 3.
        const int endLeft = ui.LabelEnde->x();
        const int width = ui.EditSchnitt3->width();
        QCOMPARE(ui.EditSchnitt3->x(), 268 + width + 3 > endLeft ? endLeft - width - 3 : 268);
        // Whichever position is chosen, the third cut field must keep a gap of at least 3 pixels
        // before the end label.
        QVERIFY(right(ui.EditSchnitt3) + 3 <= endLeft);
        QCOMPARE(ui.LabelTeil1->text(), QStringLiteral("0:25:42"));
        QCOMPARE(ui.LabelTeil2->text(), QStringLiteral("0:25:42"));
        QCOMPARE(ui.LabelTeil3->text(), QStringLiteral("0:25:42"));
        QCOMPARE(ui.LabelTeil4->text(), QStringLiteral("0:12:51"));
        QCOMPARE(ui.LabelTeil4->x(), (338 - 291 - ui.LabelTeil4->width()) / 2 + 292);
        // The CD picture's width goes with the number of CDs in the plan, 103 here, 60 for two CDs
        // and 90 after the next plan.
        QCOMPARE(ui.ImageCDs1->width(), 103);

        // A later plan with one cut hides what the three cuts showed.
        ui.CheckBoxHalf->setChecked(false);
        ui.ComboBoxCDsize->setCurrentIndex(3);
        emit ui.ComboBoxCDsize->activated(ui.ComboBoxCDsize->currentIndex());
        QCOMPARE(ui.ImageCDs1->width(), 90);
        QVERIFY(ui.EditSchnitt3->isHidden());
        QVERIFY(ui.LabelTeil4->isHidden());
        QVERIFY(!ui.EditSchnitt2->isHidden());
    }

    // An index with more records than the header's frame count: the first plan's cut would
    // fall beyond the last frame, so the window shows no plan (as for a movie that does not
    // fit) instead of three CDs without markers.
    void aCutBeyondTheLastFrameShowsNoPlan() {
        splicor::testing::WindowFixture fixture;
        auto form = fixture.open();
        const Controls ui(*form);
        loadMovie(*form, 80000, 128000);
        emit ui.ComboBoxCDsize->activated(ui.ComboBoxCDsize->currentIndex());
        QVERIFY(!ui.EditSchnitt1->isHidden());

        splicor::AnalysisResults& results = form->results();
        // 200000 records of 3200 bits each make an 800,000,000-byte movie while the header claims
        // only 10 frames, so a cut would land past frame 9.
        results.FramePositions.resize(200000);
        for (uint32_t i = 0; i < 200000; ++i) results.FramePositions[i] = 3200 * (i + 1);
        results.FrameCount = 10;
        results.MovieBytes = 800000000;
        ui.EditFrames->setText(QStringLiteral("10"));
        emit ui.ComboBoxCDsize->activated(ui.ComboBoxCDsize->currentIndex());
        QCOMPARE(ui.EditCDGroesse->text(), QStringLiteral("???"));
        QCOMPARE(ui.EditCDGroesse->palette().color(QPalette::Base), QColor(255, 0, 0));
        for (QWidget* hidden :
             {static_cast<QWidget*>(ui.EditSchnitt1), static_cast<QWidget*>(ui.ImageLinie1),
              static_cast<QWidget*>(ui.LabelTeil1), static_cast<QWidget*>(ui.LabelEnde)})
            QVERIFY2(hidden->isHidden(), qPrintable(hidden->objectName()));
    }

    void fourCdsWithHalfFirstLayout() {
        splicor::testing::WindowFixture fixture;
        auto form = fixture.open();
        const Controls ui(*form);
        loadMovie(*form, 150000, 0);
        ui.ComboBoxCDsize->setCurrentIndex(0);
        ui.CheckBoxHalf->setChecked(true);
        ui.CheckBoxHalfFirst->setChecked(true);
        emit ui.ComboBoxCDsize->activated(ui.ComboBoxCDsize->currentIndex());
        // With the half CD placed first, the other CD picture is shown, 119 pixels wide, and the
        // single one is hidden.
        QVERIFY(!ui.ImageCDs2->isHidden());
        QVERIFY(ui.ImageCDs1->isHidden());
        QCOMPARE(ui.ImageCDs2->width(), 119);
        QVERIFY(!ui.EditSchnitt3->isHidden());
    }

    void autoCopyOfEveryPlan() {
        splicor::testing::WindowFixture fixture;
        auto form = fixture.open();
        const Controls ui(*form);
        ui.CheckBoxAutoClipboard->setChecked(true);
        loadMovie(*form, 80000, 128000);
        emit ui.ComboBoxCDsize->activated(ui.ComboBoxCDsize->currentIndex());
        // The first cut is copied as soon as the plan is made, and the pending flag is cleared so
        // it is not copied twice.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("67492"));
        QVERIFY(!form->results().AutoCopyPending);

        // A new CD size is a new plan: copied again.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        ui.ComboBoxCDsize->setCurrentIndex(0);
        emit ui.ComboBoxCDsize->activated(ui.ComboBoxCDsize->currentIndex());
        QVERIFY(ui.EditSchnitt1->text() != QStringLiteral("67492"));
        QCOMPARE(QGuiApplication::clipboard()->text(), ui.EditSchnitt1->text());

        // A plan without a cut copies "0".
        loadMovie(*form, 8000, 128000);
        ui.ComboBoxCDsize->setCurrentIndex(1);
        emit ui.ComboBoxCDsize->activated(ui.ComboBoxCDsize->currentIndex());
        QVERIFY(ui.EditSchnitt1->isHidden());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("0"));

        // Only a new plan copies: ticking the box again computes nothing and copies nothing.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // Two clicks turn the option off and on again; neither makes a new plan, so the clipboard
        // keeps "before".
        ui.CheckBoxAutoClipboard->click();
        ui.CheckBoxAutoClipboard->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }

    void clickCopiesTheFieldAndChangesNothingElse() {
        splicor::testing::WindowFixture fixture;
        auto form = fixture.open();
        const Controls ui(*form);
        loadMovie(*form, 130000, 0);
        ui.ComboBoxCDsize->setCurrentIndex(0);
        ui.CheckBoxHalf->setChecked(true);
        emit ui.ComboBoxCDsize->activated(ui.ComboBoxCDsize->currentIndex());
        // The window must be shown and exposed before a simulated mouse click can reach the cut
        // fields.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));

        const QString texts[] = {ui.EditSchnitt1->text(), ui.EditSchnitt2->text(),
                                 ui.EditSchnitt3->text()};
        const QPoint places[] = {ui.EditSchnitt1->pos(), ui.EditSchnitt2->pos(),
                                 ui.EditSchnitt3->pos()};
        // Clicking the second cut field copies its value and must not change the text or the
        // position of any of the three fields.
        QTest::mouseClick(ui.EditSchnitt2, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("77142"));
        QCOMPARE(ui.EditSchnitt1->text(), texts[0]);
        QCOMPARE(ui.EditSchnitt2->text(), texts[1]);
        QCOMPARE(ui.EditSchnitt3->text(), texts[2]);
        QCOMPARE(ui.EditSchnitt1->pos(), places[0]);
        QCOMPARE(ui.EditSchnitt2->pos(), places[1]);
        QCOMPARE(ui.EditSchnitt3->pos(), places[2]);

        QTest::mouseClick(ui.EditSchnitt1, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("38570"));
        // Any other sender copies the third field.
        QVERIFY(QMetaObject::invokeMethod(form.get(), "CopyToClipboard",
                                          Q_ARG(QWidget*, ui.EditVBitrate)));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("115714"));
    }
};

QTEST_MAIN(ResultDisplayTest)
#include "ResultDisplayTest.moc"
