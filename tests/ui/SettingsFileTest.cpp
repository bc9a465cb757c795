// The settings file from the window's side: what start-up reads and what "&Save Settings"
// writes, with the designed defaults, odd values and a folder that refuses the file.
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>

#include "UiTestSupport.h"

using splicor::TFormMain;
using splicor::testing::WindowFixture;

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

const char* const kDesignedFile =
    "[Window]\nLeft=100\nTop=80\n\n[Settings]\nFramerate=25\nCD Size=1\nAudio Bitrate=128\n"
    "Half CDs=no\nFirst CD half=no\n1st Value to Clipboard=no\n";

// The parameters as the window shows them, for comparing two windows.
QStringList parameters(const TFormMain& form) {
    return {form.ComboBoxFramerate->currentText(),
            form.ComboBoxCDsize->currentText(),
            form.ComboBoxABitrate->currentText(),
            QString::number(form.CheckBoxHalf->isChecked()),
            QString::number(form.CheckBoxHalfFirst->isChecked()),
            QString::number(form.CheckBoxHalfFirst->isEnabled()),
            QString::number(form.CheckBoxAutoClipboard->isChecked())};
}

}  // namespace

class SettingsFileTest : public QObject {
    Q_OBJECT

private slots:
    void saveWithoutFileWritesTheDesignedValues() {
        WindowFixture fixture;
        auto form = fixture.open();
        form->move(100, 80);
        QTest::mouseClick(form->ButtonSaveSettings, Qt::LeftButton);
        QCOMPARE(contents(fixture.path(QStringLiteral("Splicor.ini"))), QByteArray(kDesignedFile));
    }

    void nextStartRestoresPlaceAndParameters() {
        WindowFixture fixture;
        QStringList saved;
        {
            auto form = fixture.open();
            form->move(123, 45);
            form->ComboBoxFramerate->setEditText(QStringLiteral("29.97"));
            form->ComboBoxCDsize->setCurrentIndex(3);
            form->ComboBoxABitrate->setEditText(QStringLiteral("224"));
            form->CheckBoxHalf->setChecked(true);
            form->CheckBoxHalfFirst->setChecked(true);
            form->CheckBoxAutoClipboard->setChecked(true);
            form->ButtonSaveSettingsClick();
            saved = parameters(*form);
        }
        auto form = fixture.open();
        QCOMPARE(form->pos(), QPoint(123, 45));
        QCOMPARE(parameters(*form), saved);
        QCOMPARE(form->results().FrameRate, 29.97);
        QCOMPARE(form->results().AudioBitrate, 224000);
    }

    void onlyWindowSection() {
        WindowFixture fixture;
        QStringList designed;
        {
            auto form = fixture.open();
            designed = parameters(*form);
        }
        fixture.write(QStringLiteral("Splicor.ini"), "[Window]\r\nLeft=-40\r\nTop=7\r\n");
        auto form = fixture.open();
        QCOMPARE(form->pos(), QPoint(-40, 7));
        QCOMPARE(parameters(*form), designed);
        QCOMPARE(form->results().FrameRate, 25.0);
    }

    void readsEachRule_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("framerate");
        QTest::addColumn<QString>("cdSize");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<int>("audioBitrate");
        QTest::addColumn<QString>("boxes");  // checked, checked, enabled, checked

        QTest::newRow("600 used as it stands") << QByteArray("[Settings]\nFramerate=600\n") << "600"
                                               << "700"
                                               << "128" << 128000 << "0000";
        QTest::newRow("0 used as it stands") << QByteArray("[Settings]\nFramerate=0\n") << "0"
                                             << "700"
                                             << "128" << 128000 << "0000";
        QTest::newRow("abc leaves 25") << QByteArray("[Settings]\nFramerate=abc\n") << "25"
                                       << "700"
                                       << "128" << 128000 << "0000";
        QTest::newRow("decimal comma ignored")
            << QByteArray("[Settings]\nFramerate=23,976\n") << "25"
            << "700"
            << "128" << 128000 << "0000";
        QTest::newRow("quotes and blanks dropped")
            << QByteArray("[Settings]\nFramerate = \"23.976\" \n") << "23.976"
            << "700"
            << "128" << 128000 << "0000";
        QTest::newRow("CD size 7 leaves it empty") << QByteArray("[Settings]\nCD Size=7\n") << "25"
                                                   << ""
                                                   << "128" << 128000 << "0000";
        QTest::newRow("CD size -1 leaves it empty")
            << QByteArray("[Settings]\nCD Size=-1\n") << "25"
            << ""
            << "128" << 128000 << "0000";
        QTest::newRow("CD size x selects 700") << QByteArray("[Settings]\nCD Size=x\n") << "25"
                                               << "700"
                                               << "128" << 128000 << "0000";
        QTest::newRow("CD size 0") << QByteArray("[Settings]\nCD Size=0\n") << "25"
                                   << "650"
                                   << "128" << 128000 << "0000";
        QTest::newRow("audio 5000 without range check")
            << QByteArray("[Settings]\nAudio Bitrate=5000\n") << "25"
            << "700"
            << "5000" << 5000000 << "0000";
        QTest::newRow("audio too large for bits per second")
            << QByteArray("[Settings]\nAudio Bitrate=2147484\n") << "25"
            << "700"
            << "128" << 128000 << "0000";
        QTest::newRow("audio largest that fits")
            << QByteArray("[Settings]\nAudio Bitrate=2147483\n") << "25"
            << "700"
            << "2147483" << 2147483000 << "0000";
        QTest::newRow("Yes is not yes")
            << QByteArray(
                   "[Settings]\nHalf CDs=Yes\nFirst CD half=YES\n1st Value to Clipboard=Yes\n")
            << "25"
            << "700"
            << "128" << 128000 << "0000";
        QTest::newRow("all yes")
            << QByteArray(
                   "[Settings]\nHalf CDs=yes\nFirst CD half=yes\n1st Value to Clipboard=yes\n")
            << "25"
            << "700"
            << "128" << 128000 << "1111";
        QTest::newRow("first half without half CDs stays disabled")
            << QByteArray("[Settings]\nHalf CDs=no\nFirst CD half=yes\n") << "25"
            << "700"
            << "128" << 128000 << "0100";
        QTest::newRow("other letter case") << QByteArray(
                                                  "[SETTINGS]\r\nframerate=30\r\ncd "
                                                  "size=3\r\naudio bitrate=64\r\nhalf cds=yes\r\n")
                                           << "30"
                                           << "900"
                                           << "64" << 64000 << "1010";
    }

    void readsEachRule() {
        QFETCH(QByteArray, file);
        QFETCH(QString, framerate);
        QFETCH(QString, cdSize);
        QFETCH(QString, audio);
        QFETCH(int, audioBitrate);
        QFETCH(QString, boxes);
        WindowFixture fixture;
        fixture.write(QStringLiteral("Splicor.ini"), file.toStdString());
        auto form = fixture.open();
        QCOMPARE(form->ComboBoxFramerate->currentText(), framerate);
        QCOMPARE(form->ComboBoxCDsize->currentText(), cdSize);
        QCOMPARE(form->ComboBoxCDsize->currentIndex() == -1, cdSize.isEmpty());
        QCOMPARE(form->ComboBoxABitrate->currentText(), audio);
        QCOMPARE(form->results().AudioBitrate, audioBitrate);
        QCOMPARE(form->results().FrameRate, framerate.toDouble());
        // Values the program puts there are never marked, whatever the typing rules say.
        QVERIFY(TFormMain::isComboValid(form->ComboBoxFramerate));
        QVERIFY(TFormMain::isComboValid(form->ComboBoxABitrate));
        const QString seen = QString::number(form->CheckBoxHalf->isChecked()) +
                             QString::number(form->CheckBoxHalfFirst->isChecked()) +
                             QString::number(form->CheckBoxHalfFirst->isEnabled()) +
                             QString::number(form->CheckBoxAutoClipboard->isChecked());
        QCOMPARE(seen, boxes);
    }

    void saveKeepsEverythingElse() {
        WindowFixture fixture;
        const QString path =
            fixture.write(QStringLiteral("Splicor.ini"),
                          "; my settings\r\n[Other]\r\nLeft=5\r\n\r\n[window]\r\nleft = "
                          "1\r\nTop=2\r\nExtra=keep\r\n"
                          "\r\n[Settings]\r\n; frame rate\r\nFRAMERATE=30\r\n\r\n[Last]\r\nk=v");
        auto form = fixture.open();
        form->move(10, 20);
        form->ButtonSaveSettingsClick();
        QCOMPARE(contents(path),
                 QByteArray(
                     "; my settings\r\n[Other]\r\nLeft=5\r\n\r\n[window]\r\nleft = 10\r\nTop=20\r\n"
                     "Extra=keep\r\n\r\n[Settings]\r\n; frame rate\r\nFRAMERATE=30\r\nCD Size=1\r\n"
                     "Audio Bitrate=128\r\nHalf CDs=no\r\nFirst CD half=no\r\n"
                     "1st Value to Clipboard=no\r\n\r\n[Last]\r\nk=v"));
    }

    void failedKeyKeepsTheKeysBefore() {
        WindowFixture fixture;
        auto form = fixture.open();
        form->move(100, 80);
        // A line break cannot be written as a value; the keys before it are in the file.
        form->ComboBoxFramerate->setEditText(QStringLiteral("25\n[Evil]"));
        if (!form->ComboBoxFramerate->currentText().contains(QLatin1Char('\n')))
            QSKIP("the edit drops line breaks");
        auto box = splicor::testing::answerNextMessageBox();
        form->ButtonSaveSettingsClick();
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Splicor"));
        QVERIFY(box->text.contains(fixture.path(QStringLiteral("Splicor.ini"))));
        QCOMPARE(contents(fixture.path(QStringLiteral("Splicor.ini"))),
                 QByteArray("[Window]\nLeft=100\nTop=80\n"));
    }

    void readOnlyFolderGivesTheErrorBox() {
        WindowFixture fixture;
        const QString path = fixture.path(QStringLiteral("Splicor.ini"));
        const QByteArray folder = QFileInfo(path).absolutePath().toLocal8Bit();
        auto form = fixture.open();
        ::chmod(folder.constData(), 0555);
        // Root writes anywhere; the immutable flag stops it.
        bool immutable = false;
        if (QFile probe(fixture.path(QStringLiteral("probe"))); probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            immutable = std::system(("chattr +i '" + folder + "' 2>/dev/null").constData()) == 0;
        }
        auto box = splicor::testing::answerNextMessageBox();
        QTest::mouseClick(form->ButtonSaveSettings, Qt::LeftButton);
        const bool exists = QFile::exists(path);
        if (immutable) std::system(("chattr -i '" + folder + "'").constData());
        ::chmod(folder.constData(), 0755);
        if (!box->seen && exists) QSKIP("this user can write to any folder");
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Splicor"));
        QVERIFY2(box->text.contains(path), qPrintable(box->text));
        QVERIFY(!exists);
        // The window goes on working.
        QVERIFY(form->ButtonSaveSettings->isEnabled());
        form->ButtonSaveSettingsClick();
        QVERIFY(QFile::exists(path));
    }
};

QTEST_MAIN(SettingsFileTest)
#include "SettingsFileTest.moc"
