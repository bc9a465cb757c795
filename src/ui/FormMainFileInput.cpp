// The three ways a file reaches the window: the open dialog, a drop onto the input group,
// and the command line. Each puts the path into EditDatei and starts a job.
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>

#include "analysis/ActionThread.h"
#include "ui/FileDrop.h"
#include "ui/FormMain.h"

namespace splicor {

void TFormMain::ButtonDateiClick() {
    if (OpenDialog1->exec() != QDialog::Accepted) return;
    const QStringList chosen = OpenDialog1->selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) return;
    EditDatei->setText(chosen.first());
    EditDatei->setCursorPosition(0);
    StartThread();
}

void TFormMain::FileDropDrop(TFileDrop* Sender) {
    if (Sender->Files().isEmpty()) return;
    const QString name = Sender->Files().first();
    if (name.size() <= 4) return;
    const std::string ending = UpperCaseText(name.right(4).toStdString());
    if (ending != ".AVI" && ending != ".LOG") return;
    EditDatei->setText(name);
    EditDatei->setCursorPosition(0);
    StartThread();
}

void TFormMain::applyCommandLine() {
    const QString audio = m_arguments.value(2);
    if (!audio.isEmpty()) {
        ComboBoxABitrate->setEditText(audio);
        ComboBoxABitrateChange();
    }
    const QString input = m_arguments.value(1);
    if (!input.isEmpty()) {
        EditDatei->setText(input);
        EditDatei->setCursorPosition(0);
        StartThread();
    }
}

}  // namespace splicor
