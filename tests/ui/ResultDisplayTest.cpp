// The result display in the window: markers, part times, cut fields, the CD picture and the
// clipboard, for plans of known movies.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>

#include "UiTestSupport.h"

using splicor::TFormMain;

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
    form.EditFrames->setText(QString::number(kFrames));
}

int right(const QWidget* widget) { return widget->x() + widget->width(); }

}  // namespace

class ResultDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QGuiApplication::clipboard()->setText(QStringLiteral("before")); }

    void oneCut() {
        splicor::testing::WindowFixture fixture;
        auto form = fixture.open();
        loadMovie(*form, 80000, 128000);
        form->Berechne();

        QCOMPARE(form->EditSchnitt1->text(), QStringLiteral("67492"));
        QVERIFY(form->LabelESC->isHidden());
        QVERIFY(!form->LabelStart->isHidden());
        QVERIFY(!form->LabelEnde->isHidden());
        QCOMPARE(form->LabelEnde->text(), QStringLiteral("134999"));
        QCOMPARE(right(form->LabelEnde), 337);
        QCOMPARE(form->LabelTeil1->text(), QStringLiteral("0:44:59"));
        QCOMPARE(form->LabelTeil2->text(), QStringLiteral("0:45:00"));
        QCOMPARE(form->ImageLinie1->x(), 175);
        QCOMPARE(form->EditSchnitt1->x(), 152);
        QCOMPARE(form->ImageLinie2->x(), 337);
        QCOMPARE(form->ImageLinie3->x(), 337);
        for (QWidget* shown :
             {static_cast<QWidget*>(form->LabelTeil1), static_cast<QWidget*>(form->LabelTeil2),
              static_cast<QWidget*>(form->ImageLinie1), static_cast<QWidget*>(form->EditSchnitt1)})
            QVERIFY2(!shown->isHidden(), qPrintable(shown->objectName()));
        for (QWidget* hidden :
             {static_cast<QWidget*>(form->LabelTeil3), static_cast<QWidget*>(form->LabelTeil4),
              static_cast<QWidget*>(form->ImageLinie2), static_cast<QWidget*>(form->ImageLinie3),
              static_cast<QWidget*>(form->EditSchnitt2), static_cast<QWidget*>(form->EditSchnitt3)})
            QVERIFY2(hidden->isHidden(), qPrintable(hidden->objectName()));
        // Each part label sized to its text and centred between its marks.
        QCOMPARE(form->LabelTeil1->width(), form->LabelTeil1->sizeHint().width());
        QCOMPARE(form->LabelTeil1->x(), (175 - 15 - form->LabelTeil1->width()) / 2 + 16);
        QCOMPARE(form->LabelTeil2->x(), (338 - 175 - form->LabelTeil2->width()) / 2 + 176);

        QVERIFY(!form->LabelCDs->isHidden());
        QVERIFY(!form->ImageCDs1->isHidden());
        QVERIFY(form->ImageCDs2->isHidden());
        QVERIFY(form->ImageLogo->isHidden());
        QCOMPARE(form->ImageCDs1->width(), 60);
        // The option is off: nothing copied.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }

    void threeCuts() {
        splicor::testing::WindowFixture fixture;
        auto form = fixture.open();
        loadMovie(*form, 130000, 0);
        form->ComboBoxCDsize->setCurrentIndex(0);  // 650
        form->CheckBoxHalf->setChecked(true);      // 3.5 CDs
        form->Berechne();

        QCOMPARE(form->EditSchnitt1->text(), QStringLiteral("38570"));
        QCOMPARE(form->EditSchnitt2->text(), QStringLiteral("77142"));
        QCOMPARE(form->EditSchnitt3->text(), QStringLiteral("115714"));
        QCOMPARE(form->ImageLinie1->x(), 106);
        QCOMPARE(form->ImageLinie2->x(), 199);
        QCOMPARE(form->ImageLinie3->x(), 291);
        QCOMPARE(form->EditSchnitt1->x(), 83);
        QCOMPARE(form->EditSchnitt2->x(), 176);
        // 268 unless the end label's left edge is closer than 268 + width + 3.
        const int endLeft = form->LabelEnde->x();
        const int width = form->EditSchnitt3->width();
        QCOMPARE(form->EditSchnitt3->x(), 268 + width + 3 > endLeft ? endLeft - width - 3 : 268);
        QVERIFY(right(form->EditSchnitt3) + 3 <= endLeft);
        QCOMPARE(form->LabelTeil1->text(), QStringLiteral("0:25:42"));
        QCOMPARE(form->LabelTeil2->text(), QStringLiteral("0:25:42"));
        QCOMPARE(form->LabelTeil3->text(), QStringLiteral("0:25:42"));
        QCOMPARE(form->LabelTeil4->text(), QStringLiteral("0:12:51"));
        QCOMPARE(form->LabelTeil4->x(), (338 - 291 - form->LabelTeil4->width()) / 2 + 292);
        QCOMPARE(form->ImageCDs1->width(), 103);

        // A later plan with one cut hides what the three cuts showed.
        form->CheckBoxHalf->setChecked(false);
        form->ComboBoxCDsize->setCurrentIndex(3);
        form->ComboBoxCDsizeChange();
        QCOMPARE(form->ImageCDs1->width(), 90);
        QVERIFY(form->EditSchnitt3->isHidden());
        QVERIFY(form->LabelTeil4->isHidden());
        QVERIFY(!form->EditSchnitt2->isHidden());
    }

    // An index with more records than the header's frame count: the first plan's cut would
    // fall beyond the last frame, so the window shows no plan (as for a movie that does not
    // fit) instead of three CDs without markers.
    void aCutBeyondTheLastFrameShowsNoPlan() {
        splicor::testing::WindowFixture fixture;
        auto form = fixture.open();
        loadMovie(*form, 80000, 128000);
        form->Berechne();
        QVERIFY(!form->EditSchnitt1->isHidden());

        splicor::AnalysisResults& results = form->results();
        results.FramePositions.resize(200000);
        for (uint32_t i = 0; i < 200000; ++i) results.FramePositions[i] = 3200 * (i + 1);
        results.FrameCount = 10;
        results.MovieBytes = 800000000;
        form->EditFrames->setText(QStringLiteral("10"));
        form->Berechne();
        QCOMPARE(form->EditCDGroesse->text(), QStringLiteral("???"));
        QCOMPARE(form->EditCDGroesse->palette().color(QPalette::Base), QColor(255, 0, 0));
        for (QWidget* hidden :
             {static_cast<QWidget*>(form->EditSchnitt1), static_cast<QWidget*>(form->ImageLinie1),
              static_cast<QWidget*>(form->LabelTeil1), static_cast<QWidget*>(form->LabelEnde)})
            QVERIFY2(hidden->isHidden(), qPrintable(hidden->objectName()));
    }

    void fourCdsWithHalfFirstLayout() {
        splicor::testing::WindowFixture fixture;
        auto form = fixture.open();
        loadMovie(*form, 150000, 0);
        form->ComboBoxCDsize->setCurrentIndex(0);
        form->CheckBoxHalf->setChecked(true);
        form->CheckBoxHalfFirst->setChecked(true);
        form->Berechne();
        QVERIFY(!form->ImageCDs2->isHidden());
        QVERIFY(form->ImageCDs1->isHidden());
        QCOMPARE(form->ImageCDs2->width(), 119);
        QVERIFY(!form->EditSchnitt3->isHidden());
    }

    void autoCopyOfEveryPlan() {
        splicor::testing::WindowFixture fixture;
        auto form = fixture.open();
        form->CheckBoxAutoClipboard->setChecked(true);
        loadMovie(*form, 80000, 128000);
        form->Berechne();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("67492"));
        QVERIFY(!form->results().AutoCopyPending);

        // A new CD size is a new plan: copied again.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        form->ComboBoxCDsize->setCurrentIndex(0);
        form->ComboBoxCDsizeChange();
        QVERIFY(form->EditSchnitt1->text() != QStringLiteral("67492"));
        QCOMPARE(QGuiApplication::clipboard()->text(), form->EditSchnitt1->text());

        // A plan without a cut copies "0".
        loadMovie(*form, 8000, 128000);
        form->ComboBoxCDsize->setCurrentIndex(1);
        form->ComboBoxCDsizeChange();
        QVERIFY(form->EditSchnitt1->isHidden());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("0"));

        // The flag alone decides: a display without a new plan copies nothing.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        form->maleLinien();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }

    void clickCopiesTheFieldAndChangesNothingElse() {
        splicor::testing::WindowFixture fixture;
        auto form = fixture.open();
        loadMovie(*form, 130000, 0);
        form->ComboBoxCDsize->setCurrentIndex(0);
        form->CheckBoxHalf->setChecked(true);
        form->Berechne();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));

        const QString texts[] = {form->EditSchnitt1->text(), form->EditSchnitt2->text(),
                                 form->EditSchnitt3->text()};
        const QPoint places[] = {form->EditSchnitt1->pos(), form->EditSchnitt2->pos(),
                                 form->EditSchnitt3->pos()};
        QTest::mouseClick(form->EditSchnitt2, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("77142"));
        QCOMPARE(form->EditSchnitt1->text(), texts[0]);
        QCOMPARE(form->EditSchnitt2->text(), texts[1]);
        QCOMPARE(form->EditSchnitt3->text(), texts[2]);
        QCOMPARE(form->EditSchnitt1->pos(), places[0]);
        QCOMPARE(form->EditSchnitt2->pos(), places[1]);
        QCOMPARE(form->EditSchnitt3->pos(), places[2]);

        QTest::mouseClick(form->EditSchnitt1, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("38570"));
        // Any other sender copies the third field.
        form->CopyToClipboard(form->EditVBitrate);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("115714"));
    }
};

QTEST_MAIN(ResultDisplayTest)
#include "ResultDisplayTest.moc"
