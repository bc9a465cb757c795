// The settings file from the window's side: what start-up reads and what "&Save Settings"
// writes, with the designed defaults, odd values, files that are no settings file and
// folders that refuse the file.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>

#include "UiTestSupport.h"
#include "settings/IniFile.h"

using splicor::TFormMain;
using splicor::testing::WindowFixture;

namespace {

// A control by its object name.
template <typename Control>
Control* control(const TFormMain& form, const char* name) {
    // findChild searches the form's whole subtree by object name; qFatal aborts the entire test
    // process instead of failing one test, so a renamed control stops the run at once.
    auto* found = form.findChild<Control*>(QLatin1String(name));
    if (!found) qFatal("no control %s", name);
    return found;
}

QComboBox* framerate(const TFormMain& form) {
    return control<QComboBox>(form, "ComboBoxFramerate");
}
QComboBox* cdSize(const TFormMain& form) { return control<QComboBox>(form, "ComboBoxCDsize"); }
QComboBox* audio(const TFormMain& form) { return control<QComboBox>(form, "ComboBoxABitrate"); }
QCheckBox* half(const TFormMain& form) { return control<QCheckBox>(form, "CheckBoxHalf"); }
QCheckBox* halfFirst(const TFormMain& form) {
    return control<QCheckBox>(form, "CheckBoxHalfFirst");
}
QCheckBox* autoClipboard(const TFormMain& form) {
    return control<QCheckBox>(form, "CheckBoxAutoClipboard");
}
// click() emits clicked inside this call, and every test reads the file right after save()
// returns, so they depend on the save having finished by then.
void save(const TFormMain& form) { control<QPushButton>(form, "ButtonSaveSettings")->click(); }

// Makes a folder refuse new files, also for root (the immutable flag); undone on destruction.
class ReadOnlyFolder {
public:
    // chmod 0555 takes write permission from everyone, but root ignores permission bits, so
    // access() may still report the folder writable. In that case chattr +i is tried, with its
    // errors discarded, and m_immutable records whether it worked so the destructor undoes only
    // what was done.
    explicit ReadOnlyFolder(const QString& folder) : m_folder(QFile::encodeName(folder)) {
        ::chmod(m_folder.constData(), 0555);
        if (::access(m_folder.constData(), W_OK) == 0)
            m_immutable =
                std::system(("chattr +i '" + m_folder + "' 2>/dev/null").constData()) == 0;
    }
    // The immutable flag is cleared first because an immutable folder also refuses chmod. The mode
    // is then set to 0755, whatever it was before the constructor ran.
    ~ReadOnlyFolder() {
        if (m_immutable) std::system(("chattr -i '" + m_folder + "'").constData());
        ::chmod(m_folder.constData(), 0755);
    }
    // access() with W_OK checks the real user; when this is false, the folder still takes files
    // and the tests that need a refusal skip.
    bool refuses() const { return ::access(m_folder.constData(), W_OK) != 0; }

private:
    // Held in the system's encoding because it goes to POSIX calls and to the chattr shell
    // command, where it sits inside single quotes.
    QByteArray m_folder;
    bool m_immutable = false;
};

// Sets an environment variable for one test.
class ScopedEnvironment {
public:
    // The previous value and whether it was set are read before qputenv overwrites them. Only the
    // pointer to name is kept, so it must outlive this object; the one use passes a string
    // literal.
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    // Restoring separates a variable that was set to an empty value from one that was not set at
    // all.
    ~ScopedEnvironment() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Hidden and system entries are listed too, so a leftover dot-file or FIFO from a save would show
// up; "." and ".." are left out.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot |
                                  QDir::Hidden);
}

// The result of open() is not checked: on a missing file readAll returns an empty array, so a file
// that does not exist compares as empty.
QByteArray contents(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The exact bytes a save writes when no file existed and the window sits at 100,80: LF line ends,
// the CD size as a list index and booleans as yes/no. Tests move the window to 100,80 before
// comparing with it.
const char* const kDesignedFile =
    "[Window]\nLeft=100\nTop=80\n\n[Settings]\nFramerate=25\nCD Size=1\nAudio Bitrate=128\n"
    "Half CDs=no\nFirst CD half=no\n1st Value to Clipboard=no\n";

// The parameters as the window shows them, for comparing two windows.
QStringList parameters(const TFormMain& form) {
    // Seven strings: the three combo texts as shown, then the two check states, the enabled state
    // of the first-half box and the clipboard box, each as 0 or 1.
    return {framerate(form)->currentText(),
            cdSize(form)->currentText(),
            audio(form)->currentText(),
            QString::number(half(form)->isChecked()),
            QString::number(halfFirst(form)->isChecked()),
            QString::number(halfFirst(form)->isEnabled()),
            QString::number(autoClipboard(form)->isChecked())};
}

}  // namespace

class SettingsFileTest : public QObject {
    Q_OBJECT

private slots:
    // The fixture's folder starts empty, so the window holds its designed defaults, and these are
    // all that the save writes.
    void saveWithoutFileWritesTheDesignedValues() {
        WindowFixture fixture;
        auto form = fixture.open();
        form->move(100, 80);
        save(*form);
        QCOMPARE(contents(fixture.path(QStringLiteral("Splicor.ini"))), QByteArray(kDesignedFile));
    }

    // The first window lives in the inner scope and is destroyed before the second one opens, so
    // the second gets its values only from the file.
    void nextStartRestoresPlaceAndParameters() {
        WindowFixture fixture;
        QStringList saved;
        {
            auto form = fixture.open();
            form->move(123, 45);
            framerate(*form)->setEditText(QStringLiteral("29.97"));
            // Index 3 shows "900", and index 0 shows "650" (see the "CD size 0" and "other letter
            // case" rows).
            cdSize(*form)->setCurrentIndex(3);
            audio(*form)->setEditText(QStringLiteral("224"));
            half(*form)->setChecked(true);
            halfFirst(*form)->setChecked(true);
            autoClipboard(*form)->setChecked(true);
            save(*form);
            saved = parameters(*form);
        }
        auto form = fixture.open();
        QCOMPARE(form->pos(), QPoint(123, 45));
        QCOMPARE(parameters(*form), saved);
        // The audio box holds kbit/s and results() holds bit/s: 224 becomes 224000.
        QCOMPARE(form->results().FrameRate, 29.97);
        QCOMPARE(form->results().AudioBitrate, 224000);
    }

    // A file with CRLF line ends and only a [Window] section; Left=-40 is used as it stands, and
    // every parameter keeps its designed default.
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

        // The frame rate has no range check: 600 and 0 both reach the box and results().FrameRate.
        QTest::newRow("600 used as it stands") << QByteArray("[Settings]\nFramerate=600\n") << "600"
                                               << "700"
                                               << "128" << 128000 << "0000";
        QTest::newRow("0 used as it stands") << QByteArray("[Settings]\nFramerate=0\n") << "0"
                                             << "700"
                                             << "128" << 128000 << "0000";
        QTest::newRow("abc leaves 25") << QByteArray("[Settings]\nFramerate=abc\n") << "25"
                                       << "700"
                                       << "128" << 128000 << "0000";
        // Only a decimal point counts; "23,976" is no number, so 25 stays.
        QTest::newRow("decimal comma ignored")
            << QByteArray("[Settings]\nFramerate=23,976\n") << "25"
            << "700"
            << "128" << 128000 << "0000";
        QTest::newRow("quotes and blanks dropped")
            << QByteArray("[Settings]\nFramerate = \"23.976\" \n") << "23.976"
            << "700"
            << "128" << 128000 << "0000";
        // A CD size outside 0..3 selects nothing: the box shows empty text with index -1, which
        // readsEachRule checks on its own.
        QTest::newRow("CD size 7 leaves it empty") << QByteArray("[Settings]\nCD Size=7\n") << "25"
                                                   << ""
                                                   << "128" << 128000 << "0000";
        QTest::newRow("CD size -1 leaves it empty")
            << QByteArray("[Settings]\nCD Size=-1\n") << "25"
            << ""
            << "128" << 128000 << "0000";
        // A CD size that is no number keeps the default index 1, "700".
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
        // 2147484 × 1000 = 2,147,484,000, which exceeds the int maximum of 2,147,483,647, so the
        // value is refused and 128 stays. The next row's 2147483 × 1000 = 2,147,483,000 fits and
        // is taken.
        QTest::newRow("audio too large for bits per second")
            << QByteArray("[Settings]\nAudio Bitrate=2147484\n") << "25"
            << "700"
            << "128" << 128000 << "0000";
        QTest::newRow("audio largest that fits")
            << QByteArray("[Settings]\nAudio Bitrate=2147483\n") << "25"
            << "700"
            << "2147483" << 2147483000 << "0000";
        // Only lowercase "yes" counts as true; any other spelling reads as no.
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
        // "0100": the first-half box is checked as the file says but stays disabled because half
        // CDs is off.
        QTest::newRow("first half without half CDs stays disabled")
            << QByteArray("[Settings]\nHalf CDs=no\nFirst CD half=yes\n") << "25"
            << "700"
            << "128" << 128000 << "0100";
        // Section and key names match in any letter case, and CRLF is accepted. "1010": with half
        // CDs on, the first-half box is enabled though unchecked.
        QTest::newRow("other letter case") << QByteArray(
                                                  "[SETTINGS]\r\nframerate=30\r\ncd "
                                                  "size=3\r\naudio bitrate=64\r\nhalf cds=yes\r\n")
                                           << "30"
                                           << "900"
                                           << "64" << 64000 << "1010";
    }

    // The helpers are written ::framerate and so on because the QFETCH locals of the same names
    // hide them.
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
        QCOMPARE(::framerate(*form)->currentText(), framerate);
        QCOMPARE(::cdSize(*form)->currentText(), cdSize);
        QCOMPARE(::cdSize(*form)->currentIndex() == -1, cdSize.isEmpty());
        QCOMPARE(::audio(*form)->currentText(), audio);
        QCOMPARE(form->results().AudioBitrate, audioBitrate);
        QCOMPARE(form->results().FrameRate, framerate.toDouble());
        // Values the program puts there are never marked, whatever the typing rules say.
        QVERIFY(TFormMain::isComboValid(::framerate(*form)));
        QVERIFY(TFormMain::isComboValid(::audio(*form)));
        const QString seen = QString::number(half(*form)->isChecked()) +
                             QString::number(halfFirst(*form)->isChecked()) +
                             QString::number(halfFirst(*form)->isEnabled()) +
                             QString::number(autoClipboard(*form)->isChecked());
        QCOMPARE(seen, boxes);
    }

    // A save changes only the values of keys it owns, and only in place: comments, foreign
    // sections, the case of names, the blanks in "left = ", CRLF ends and a last line without a
    // newline all survive. Left 1 becomes 10 and Top 2 becomes 20. Missing [Settings] keys are
    // added after FRAMERATE, ahead of the blank line before [Last].
    void saveKeepsEverythingElse() {
        WindowFixture fixture;
        const QString path =
            fixture.write(QStringLiteral("Splicor.ini"),
                          "; my settings\r\n[Other]\r\nLeft=5\r\n\r\n[window]\r\nleft = "
                          "1\r\nTop=2\r\nExtra=keep\r\n"
                          "\r\n[Settings]\r\n; frame rate\r\nFRAMERATE=30\r\n\r\n[Last]\r\nk=v");
        auto form = fixture.open();
        form->move(10, 20);
        save(*form);
        QCOMPARE(contents(path),
                 QByteArray(
                     "; my settings\r\n[Other]\r\nLeft=5\r\n\r\n[window]\r\nleft = 10\r\nTop=20\r\n"
                     "Extra=keep\r\n\r\n[Settings]\r\n; frame rate\r\nFRAMERATE=30\r\nCD Size=1\r\n"
                     "Audio Bitrate=128\r\nHalf CDs=no\r\nFirst CD half=no\r\n"
                     "1st Value to Clipboard=no\r\n\r\n[Last]\r\nk=v"));
    }

    void failedSaveWritesNothing() {
        // One Save is one write: a value that cannot be written leaves no key behind.
        WindowFixture fixture;
        auto form = fixture.open();
        form->move(100, 80);
        // A newline in the value would start a new section in the file. Some line edits strip line
        // breaks, and the QSKIP covers that case.
        framerate(*form)->setEditText(QStringLiteral("25\n[Evil]"));
        if (!framerate(*form)->currentText().contains(QLatin1Char('\n')))
            QSKIP("the edit drops line breaks");
        // The box is armed before save because save blocks inside the modal box; the polling timer
        // answers it from the box's own event loop.
        auto box = splicor::testing::answerNextMessageBox();
        save(*form);
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Splicor"));
        QVERIFY(box->text.contains(fixture.path(QStringLiteral("Splicor.ini"))));
        QVERIFY(box->text.contains(QStringLiteral("cannot be written")));
        QVERIFY(!QFile::exists(fixture.path(QStringLiteral("Splicor.ini"))));
    }

    // The folder is restored when the inner scope ends, before the checks run. refused and box
    // carry the results out of that scope.
    void readOnlyFolderGivesTheErrorBox() {
        WindowFixture fixture;
        const QString path = fixture.path(QStringLiteral("Splicor.ini"));
        auto form = fixture.open();
        std::shared_ptr<splicor::testing::AnsweredBox> box;
        bool refused = false;
        {
            ReadOnlyFolder readOnly(QFileInfo(path).absolutePath());
            refused = readOnly.refuses();
            box = splicor::testing::answerNextMessageBox();
            save(*form);
        }
        // The skip comes only after the folder has been made writable again.
        if (!refused) QSKIP("this user can write to any folder");
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Splicor"));
        QVERIFY2(box->text.contains(path), qPrintable(box->text));
        QVERIFY2(box->text.contains(QStringLiteral("cannot be written: ")), qPrintable(box->text));
        QVERIFY(!QFile::exists(path));
        // The window goes on working.
        QVERIFY(control<QPushButton>(*form, "ButtonSaveSettings")->isEnabled());
        // Once the folder is writable again, the same button saves normally.
        save(*form);
        QVERIFY(QFile::exists(path));
    }

    // Beyond the bytes, the folder must hold only Splicor.ini afterwards, so a refused save leaves
    // no temporary file behind.
    void readOnlyFolderKeepsTheFileAsItWas() {
        // Nothing is ever written in place: the old file stays byte for byte.
        WindowFixture fixture;
        const QByteArray old = "; mine\n[Window]\nLeft=7\nTop=8\n[Settings]\nCD Size=2";
        const QString path = fixture.write(QStringLiteral("Splicor.ini"), old.toStdString());
        auto form = fixture.open();
        form->move(300, 200);
        std::shared_ptr<splicor::testing::AnsweredBox> box;
        bool refused = false;
        {
            ReadOnlyFolder readOnly(QFileInfo(path).absolutePath());
            refused = readOnly.refuses();
            box = splicor::testing::answerNextMessageBox();
            save(*form);
        }
        if (!refused) QSKIP("this user can write to any folder");
        QVERIFY(box->seen);
        QVERIFY2(box->text.contains(QStringLiteral("cannot be written: ")), qPrintable(box->text));
        QCOMPARE(contents(path), old);
        QCOMPARE(entries(QFileInfo(path).absolutePath()),
                 QStringList{QStringLiteral("Splicor.ini")});
    }

    void notARegularFile_data() {
        QTest::addColumn<QString>("kind");
        // "zero" makes the settings path a symlink to /dev/zero, "fifo" puts a FIFO at the path,
        // and "fifoLink" creates a FIFO beside it plus a symlink to it.
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a FIFO") << "fifoLink";
    }

    void notARegularFile() {
        // Save would read /dev/zero until the memory ran out, or block on the FIFO.
        QFETCH(QString, kind);
        WindowFixture fixture;
        const QString path = fixture.path(QStringLiteral("Splicor.ini"));
        const QByteArray native = QFile::encodeName(path);
        if (kind == QStringLiteral("zero")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else if (kind == QStringLiteral("fifo")) {
            QCOMPARE(::mkfifo(native.constData(), 0644), 0);
        } else {
            QCOMPARE(::mkfifo((native + "-fifo").constData(), 0644), 0);
            QVERIFY(QFile::link(path + QStringLiteral("-fifo"), path));
        }
        auto form = fixture.open();
        // Start-up reads nothing from these paths and keeps the default 25.
        QCOMPARE(parameters(*form)[0], QStringLiteral("25"));
        auto box = splicor::testing::answerNextMessageBox();
        save(*form);
        QVERIFY(box->seen);
        QVERIFY2(box->text.contains(QStringLiteral("cannot be written: it is not a regular file")),
                 qPrintable(box->text));
        const QFileInfo after(path);
        // The symlinks are still symlinks after the save, not replaced by a written file; the
        // plain FIFO stays what it was.
        QCOMPARE(after.isSymLink(), kind != QStringLiteral("fifo"));
        QVERIFY(!after.isFile() || after.isSymLink());
    }

    // QFile::resize pads with zero bytes up to one byte beyond IniFile::kLargestFile. The save
    // refuses to read the file, and its size and first 16 bytes stay unchanged.
    void unreadableFileSaysRead() {
        // A file far beyond any settings file is not read: the box says reading failed.
        WindowFixture fixture;
        const QString path = fixture.write(QStringLiteral("Splicor.ini"), "[Window]\nLeft=5\n");
        const qint64 size = splicor::IniFile::kLargestFile + 1;
        QVERIFY(QFile::resize(path, size));
        auto form = fixture.open();
        auto box = splicor::testing::answerNextMessageBox();
        save(*form);
        QVERIFY(box->seen);
        QVERIFY2(box->text.contains(QStringLiteral("cannot be read: ")), qPrintable(box->text));
        QCOMPARE(QFileInfo(path).size(), size);
        QCOMPARE(contents(path).left(16), QByteArray("[Window]\nLeft=5\n"));
    }

    void valueLongerThanTheFieldIsNoNumber() {
        // The field would cut it to 32,767 zeros: the start-up rules for a bad value apply.
        WindowFixture fixture;
        // huge is 1 MiB of zeros followed by "96". longest is 32765 zeros plus "64", 32767
        // characters in all, which is QLineEdit's default maxLength.
        const QByteArray huge = QByteArray(1 << 20, '0') + "96";
        const QByteArray longest = QByteArray(32765, '0') + "64";
        fixture.write(
            QStringLiteral("Splicor.ini"),
            ("[Settings]\nAudio Bitrate=" + huge + "\nFramerate=" + huge + "\n").toStdString());
        {
            auto form = fixture.open();
            // The overlong value is treated as bad, so the defaults 128 and 25 stay; it is not cut
            // down to zeros.
            QCOMPARE(audio(*form)->currentText(), QStringLiteral("128"));
            QCOMPARE(form->results().AudioBitrate, 128000);
            QCOMPARE(framerate(*form)->currentText(), QStringLiteral("25"));
        }
        // The longest value a field holds is taken and written back as it was.
        const QString path =
            fixture.write(QStringLiteral("Splicor.ini"),
                          ("[Settings]\nAudio Bitrate=" + longest + "\n").toStdString());
        auto form = fixture.open();
        QCOMPARE(audio(*form)->currentText(), QString::fromLatin1(longest));
        // Leading zeros do not change the number: the text is shown in full and counts as 64,
        // which becomes 64000 bit/s.
        QCOMPARE(form->results().AudioBitrate, 64000);
        save(*form);
        QVERIFY(contents(path).contains("\nAudio Bitrate=" + longest + "\n"));
    }

    // Opening the window deletes a file named like an interrupted save's leftover, and keeps an
    // unrelated Splicor.ini.old.
    void leftoverOfAKilledSaveIsRemovedAtStart() {
        WindowFixture fixture;
        fixture.write(QStringLiteral("Splicor.ini"), "[Window]\nLeft=5\n");
        fixture.write(QStringLiteral("Splicor.ini.00000000deadbeef"), "[Window]\nLe");
        fixture.write(QStringLiteral("Splicor.ini.old"), "mine");
        auto form = fixture.open();
        QCOMPARE(entries(QFileInfo(fixture.path(QStringLiteral("Splicor.ini"))).absolutePath()),
                 (QStringList{QStringLiteral("Splicor.ini"), QStringLiteral("Splicor.ini.old")}));
    }

    void readOnlyProgramFolderUsesTheConfigurationFolder() {
        // An installed program: its folder takes no file, so the user's configuration does.
        QTemporaryDir config;
        // XDG_CONFIG_HOME points at an empty temporary folder, so the configuration file lands
        // where the test can read it; the old value comes back at the end of the test.
        ScopedEnvironment xdg("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        WindowFixture fixture;
        // The parent of any name in the fixture gives the program folder that the window was
        // opened with.
        const QString programDir = QFileInfo(fixture.path(QStringLiteral("x"))).absolutePath();
        const QString configFile = config.filePath(QStringLiteral("splicor/Splicor.ini"));
        {
            ReadOnlyFolder readOnly(programDir);
            if (!readOnly.refuses()) QSKIP("this user can write to any folder");
            {
                auto form = fixture.open();
                form->move(100, 80);
                save(*form);
                // The save created the splicor subfolder inside the empty configuration folder and
                // wrote the designed file there.
                QCOMPARE(contents(configFile), QByteArray(kDesignedFile));
            }
            {
                QFile file(configFile);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("[Window]\nLeft=12\nTop=34\n");
            }
            // Start-up, with the program folder still read-only, reads the configuration file that
            // was just rewritten.
            auto form = fixture.open();
            QCOMPARE(form->pos(), QPoint(12, 34));
        }
        // No file and no leftover ever reached the program folder.
        QCOMPARE(entries(programDir), QStringList());
        // With a file beside the program, that one is used again.
        fixture.write(QStringLiteral("Splicor.ini"), "[Window]\nLeft=56\nTop=78\n");
        auto form = fixture.open();
        QCOMPARE(form->pos(), QPoint(56, 78));
    }
};

// QTEST_MAIN creates the application object and runs the private slots in order, each _data slot
// feeding its test.
QTEST_MAIN(SettingsFileTest)
#include "SettingsFileTest.moc"
