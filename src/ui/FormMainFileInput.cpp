// The three ways a file reaches the window: the open dialog, a drop onto the input group,
// and the command line. Each gives the window the file's name and starts a job; the name is
// kept in the system's bytes, so a name that is not UTF-8 still opens its file.
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>

#include "analysis/ActionThread.h"
#include "media/MediaAnalysis.h"
#include "ui/FileDrop.h"
#include "ui/FormMain.h"

namespace splicor {

void TFormMain::ButtonDateiClick() {
    const int answer = OpenDialog1->exec();
    // The name field's completion list is a window of its own: left open after Enter, it stays
    // on screen and takes the next click in the window.
    for (const QCompleter* completer : OpenDialog1->findChildren<QCompleter*>())
        if (completer->popup()) completer->popup()->hide();
    if (answer != QDialog::Accepted) return;
    const QStringList chosen = OpenDialog1->selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) return;
    setInputFile(QFile::encodeName(chosen.first()));
    StartThread();
}

void TFormMain::FileDropDrop(TFileDrop* Sender) {
    if (Sender->Files().isEmpty()) return;
    const QString name = Sender->Files().first();
    if (name.size() <= 4) return;
    const std::string ending = UpperCaseText(name.right(4).toStdString());
    if (ending != ".AVI" && ending != ".LOG" && !media::readsThroughLibav(name.toStdString()))
        return;
    setInputFile(Sender->NativeFiles().first());
    StartThread();
}

void TFormMain::applyCommandLine() {
    const QString audio = QString::fromLocal8Bit(m_arguments.value(2));
    if (!audio.isEmpty()) {
        ComboBoxABitrate->setEditText(audio);
        ComboBoxABitrateChange();
    }
    const QByteArray input = m_arguments.value(1);
    if (!input.isEmpty()) {
        setInputFile(input);
        StartThread();
    }
}

void TFormMain::setInputFile(const QByteArray& nativeName) {
    m_previousInputFile = m_inputFile;
    m_previousInputText = EditDatei->text();
    m_inputFile = nativeName;
    // Bytes that are not text in the system's encoding show as replacement characters.
    EditDatei->setText(QFile::decodeName(nativeName));
    EditDatei->setCursorPosition(0);
}

void TFormMain::restorePreviousInputFile() {
    m_inputFile = m_previousInputFile;
    EditDatei->setText(m_previousInputText);
    EditDatei->setCursorPosition(0);
}

}  // namespace splicor
