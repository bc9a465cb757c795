// The settings file Splicor.ini beside the program: read once at start-up, written on request.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <cstdint>
#include <string>

#include "analysis/NumberText.h"
#include "settings/IniFile.h"
#include "ui/FormMain.h"

namespace splicor {
namespace {

constexpr const char* kWindow = "Window";
constexpr const char* kSettings = "Settings";
// What reading gives for a missing number key; it never parses as a number.
constexpr const char* kMissing = "ERROR";

std::filesystem::path settingsPath(const QString& programDir) {
    return std::filesystem::path((programDir + QStringLiteral("Splicor.ini")).toStdString());
}

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

const char* yesNo(const QCheckBox* box) { return box->isChecked() ? "yes" : "no"; }

}  // namespace

void TFormMain::readINI() {
    const IniFile ini(settingsPath(programDir()));
    if (!ini.exists()) return;

    // No check that the place lies on a screen.
    if (const auto left = parseInt32(ini.readString(kWindow, "Left", kMissing))) move(*left, y());
    if (const auto top = parseInt32(ini.readString(kWindow, "Top", kMissing))) move(x(), *top);

    // Neither value is range-checked or coloured: a saved value is used as it stands.
    const std::string framerate = ini.readString(kSettings, "Framerate", kMissing);
    if (parseReal(framerate)) ComboBoxFramerate->setEditText(fromUtf8(framerate));

    if (const auto cdSize = parseInt32(ini.readString(kSettings, "CD Size", kMissing))) {
        // Outside the list there is no selection and no text, so no CD size fits.
        ComboBoxCDsize->setCurrentIndex(*cdSize >= 0 && *cdSize < ComboBoxCDsize->count() ? *cdSize
                                                                                          : -1);
    } else {
        ComboBoxCDsize->setCurrentIndex(1);
    }

    // A value whose bits per second would not fit 32 bits counts as not a number.
    const std::string audio = ini.readString(kSettings, "Audio Bitrate", kMissing);
    if (const auto kbps = parseInt32(audio)) {
        const int64_t bitsPerSecond = static_cast<int64_t>(*kbps) * 1000;
        if (bitsPerSecond >= INT32_MIN && bitsPerSecond <= INT32_MAX) {
            ComboBoxABitrate->setEditText(fromUtf8(audio));
            m_results.AudioBitrate = static_cast<int32_t>(bitsPerSecond);
        }
    }

    // "yes" exactly; setting a box runs its handler, whose computation does nothing yet.
    CheckBoxHalf->setChecked(ini.readString(kSettings, "Half CDs", "no") == "yes");
    CheckBoxHalfFirst->setChecked(ini.readString(kSettings, "First CD half", "no") == "yes");
    CheckBoxAutoClipboard->setChecked(ini.readString(kSettings, "1st Value to Clipboard", "no") ==
                                      "yes");
    CheckBoxHalfFirst->setEnabled(CheckBoxHalf->isChecked());
}

void TFormMain::writeINI() {
    IniFile ini(settingsPath(programDir()));
    const struct {
        const char* section;
        const char* key;
        std::string value;
    } keys[] = {
        {kWindow, "Left", std::to_string(x())},
        {kWindow, "Top", std::to_string(y())},
        {kSettings, "Framerate", ComboBoxFramerate->currentText().toStdString()},
        {kSettings, "CD Size", std::to_string(ComboBoxCDsize->currentIndex())},
        {kSettings, "Audio Bitrate", ComboBoxABitrate->currentText().toStdString()},
        {kSettings, "Half CDs", yesNo(CheckBoxHalf)},
        {kSettings, "First CD half", yesNo(CheckBoxHalfFirst)},
        {kSettings, "1st Value to Clipboard", yesNo(CheckBoxAutoClipboard)},
    };
    try {
        // Each key reaches the file at once; a failure keeps the keys before it.
        for (const auto& key : keys) ini.writeString(key.section, key.key, key.value);
    } catch (const SettingsError& error) {
        QMessageBox::critical(
            this, QStringLiteral("Splicor"),
            QStringLiteral("Cannot write the file %1: %2.")
                .arg(QDir::toNativeSeparators(fromUtf8(error.path())), fromUtf8(error.reason())));
    }
}

void TFormMain::ButtonSaveSettingsClick() { writeINI(); }

}  // namespace splicor
