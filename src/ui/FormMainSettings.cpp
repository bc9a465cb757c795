// The settings file Splicor.ini: where it lives, read once at start-up, written on request.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>
#include <string>

#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "ui/FormMain.h"

namespace splicor {
namespace {

// The exact bytes of a file name, also when it is not UTF-8.
std::filesystem::path nativePath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

void TFormMain::readINI() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const std::filesystem::path file =
        settingsFilePath(nativePath(programDir()),
                         config.isEmpty() ? std::filesystem::path()
                                          : nativePath(config + QStringLiteral("/splicor")));
    m_settingsFile = QFile::decodeName(file.c_str());
    // What a Save killed half-way left behind.
    IniFile(file).removeLeftovers();
    const std::optional<Settings> stored = loadSettings(file);
    if (!stored) return;

    // No check that the place lies on a screen.
    if (stored->left) move(*stored->left, y());
    if (stored->top) move(x(), *stored->top);

    // Neither text is range-checked or coloured: a saved value is used as it stands.
    if (stored->framerate) ComboBoxFramerate->setEditText(fromUtf8(*stored->framerate));
    // Outside the list there is no selection and no text, so no CD size fits.
    const int cdSize = stored->cdSize.value_or(1);
    ComboBoxCDsize->setCurrentIndex(cdSize >= 0 && cdSize < ComboBoxCDsize->count() ? cdSize : -1);
    if (stored->audioBitrate) {
        ComboBoxABitrate->setEditText(fromUtf8(*stored->audioBitrate));
        m_results.AudioBitrate = stored->audioBitsPerSecond;
    }

    // Setting a box runs its handler, whose computation does nothing yet.
    CheckBoxHalf->setChecked(stored->halfCds);
    CheckBoxHalfFirst->setChecked(stored->firstCdHalf);
    CheckBoxAutoClipboard->setChecked(stored->autoClipboard);
    CheckBoxHalfFirst->setEnabled(CheckBoxHalf->isChecked());
}

void TFormMain::writeINI() {
    Settings current;
    current.left = x();
    current.top = y();
    current.framerate = ComboBoxFramerate->currentText().toStdString();
    current.cdSize = ComboBoxCDsize->currentIndex();
    current.audioBitrate = ComboBoxABitrate->currentText().toStdString();
    current.halfCds = CheckBoxHalf->isChecked();
    current.firstCdHalf = CheckBoxHalfFirst->isChecked();
    current.autoClipboard = CheckBoxAutoClipboard->isChecked();
    QString failure;
    try {
        saveSettings(nativePath(m_settingsFile), current);
    } catch (const SettingsError& error) {
        failure = (error.failed() == SettingsError::Failed::reading
                       ? QStringLiteral("The file %1 cannot be read: %2.")
                       : QStringLiteral("The file %1 cannot be written: %2."))
                      .arg(QDir::toNativeSeparators(QFile::decodeName(error.path().c_str())),
                           fromUtf8(error.reason()));
    } catch (const std::exception& error) {
        failure = QStringLiteral("The file %1 cannot be written: %2.")
                      .arg(QDir::toNativeSeparators(m_settingsFile), fromUtf8(error.what()));
    }
    if (!failure.isEmpty()) QMessageBox::critical(this, QStringLiteral("Splicor"), failure);
}

void TFormMain::ButtonSaveSettingsClick() { writeINI(); }

}  // namespace splicor
