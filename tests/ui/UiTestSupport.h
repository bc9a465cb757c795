// Helpers of the window tests: a window without settings file, tiny input files, waiting
// for a job, and answering the message box a job shows.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SampleLog.h"
#include "support/AviWriter.h"
#include "ui/FileDrop.h"
#include "ui/FormMain.h"
#include "ui/WinXP.h"

namespace splicor::testing {

// A window whose program directory is a fresh empty one, so no settings file is read.
class WindowFixture {
public:
    std::unique_ptr<TFormMain> open(const QStringList& arguments = {}) {
        QList<QByteArray> native;
        for (const QString& argument : arguments) native << QFile::encodeName(argument);
        return openNative(native);
    }

    // Arguments in the system's bytes, as main() passes them.
    std::unique_ptr<TFormMain> openNative(QList<QByteArray> arguments) {
        arguments.prepend("splicor");
        return std::make_unique<TFormMain>(arguments, m_dir.path() + QLatin1Char('/'));
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    QString write(const QString& name, const std::string& bytes) const {
        QFile file(path(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return file.fileName();
    }

    // A valid log of `frames` frames of `bits` bits each.
    QString writeLog(const QString& name, int frames, int64_t bits) const {
        return write(name, samples::encoderLog(std::vector<int64_t>(frames, bits)));
    }

    // A small AVI: frame duration and count in the header, an "auds" stream when asked, one
    // "00dc" chunk per frame, and an "idx1" behind the chunks when asked, which the chunk scan
    // meets and takes.
    QString writeTinyAvi(const QString& name, uint32_t microsPerFrame, uint32_t frames, bool audio,
                         uint32_t chunkBytes = 1000, bool index = false) const {
        const QString file = path(name);
        AviWriter avi(file.toStdString(), {.microsPerFrame = microsPerFrame, .audioStream = audio});
        for (uint32_t i = 0; i < frames; ++i) avi.video(chunkBytes);
        if (index) avi.index(AviWriter::IndexBase::FileStart);
        avi.finish();
        return file;
    }

private:
    QTemporaryDir m_dir;
};

// The window's controls, found by their object names as any tool outside the window finds
// them; a missing one fails the test at once.
template <typename Control>
Control* named(const QObject& form, const char* name) {
    auto* control = form.findChild<Control*>(QLatin1String(name));
    if (!control) qFatal("the window has no %s", name);
    return control;
}

#define SPLICOR_CONTROL(Type, Name) Type* const Name = named<Type>(m_form, #Name)

struct Controls {
    explicit Controls(const QObject& form) : m_form(form) {}
    const QObject& m_form;
    SPLICOR_CONTROL(QGroupBox, GroupBox1);
    SPLICOR_CONTROL(QGroupBox, GroupBox2);
    SPLICOR_CONTROL(QGroupBox, GroupBoxInputFile);
    SPLICOR_CONTROL(QFrame, PanelHelp);
    SPLICOR_CONTROL(QPushButton, ButtonDatei);
    SPLICOR_CONTROL(QLineEdit, EditDatei);
    SPLICOR_CONTROL(QProgressBar, ProgressBarFileOpen);
    SPLICOR_CONTROL(QLabel, LabelMode);
    SPLICOR_CONTROL(QLineEdit, EditSizeMB);
    SPLICOR_CONTROL(QLabel, LabelMBVideoData);
    SPLICOR_CONTROL(QLineEdit, EditFrames);
    SPLICOR_CONTROL(QLabel, Label3);
    SPLICOR_CONTROL(QLineEdit, EditHMS);
    SPLICOR_CONTROL(QLabel, Label4);
    SPLICOR_CONTROL(QLabel, Label14);
    SPLICOR_CONTROL(QComboBox, ComboBoxCDsize);
    SPLICOR_CONTROL(QLabel, Label15);
    SPLICOR_CONTROL(QComboBox, ComboBoxFramerate);
    SPLICOR_CONTROL(QCheckBox, CheckBoxHalf);
    SPLICOR_CONTROL(QLabel, Label8);
    SPLICOR_CONTROL(QComboBox, ComboBoxABitrate);
    SPLICOR_CONTROL(QCheckBox, CheckBoxHalfFirst);
    SPLICOR_CONTROL(QPushButton, ButtonAbout);
    SPLICOR_CONTROL(QPushButton, ButtonSaveSettings);
    SPLICOR_CONTROL(QLabel, LabelVBitrate);
    SPLICOR_CONTROL(QLabel, LabelCDs);
    SPLICOR_CONTROL(QLabel, LabelFilesizePerCD);
    SPLICOR_CONTROL(QLabel, Label2);
    SPLICOR_CONTROL(QLabel, Image1);
    SPLICOR_CONTROL(QLabel, Label9);
    SPLICOR_CONTROL(QLabel, ImageLinie1);
    SPLICOR_CONTROL(QLabel, ImageLinie2);
    SPLICOR_CONTROL(QLabel, ImageLinie3);
    SPLICOR_CONTROL(QLabel, LabelTeil1);
    SPLICOR_CONTROL(QLabel, LabelTeil2);
    SPLICOR_CONTROL(QLabel, LabelTeil3);
    SPLICOR_CONTROL(QLabel, LabelTeil4);
    SPLICOR_CONTROL(QLabel, LabelStart);
    SPLICOR_CONTROL(QLabel, LabelEnde);
    SPLICOR_CONTROL(QLabel, ImageCDs1);
    SPLICOR_CONTROL(QLabel, ImageCDs2);
    SPLICOR_CONTROL(QLabel, ImageLogo);
    SPLICOR_CONTROL(QLabel, LabelESC);
    SPLICOR_CONTROL(QLineEdit, EditVBitrate);
    SPLICOR_CONTROL(QLineEdit, EditCDGroesse);
    SPLICOR_CONTROL(QLineEdit, EditSchnitt1);
    SPLICOR_CONTROL(QLineEdit, EditSchnitt2);
    SPLICOR_CONTROL(QLineEdit, EditSchnitt3);
    SPLICOR_CONTROL(QCheckBox, CheckBoxAutoClipboard);
    SPLICOR_CONTROL(QLabel, Label1);
    SPLICOR_CONTROL(QLabel, Label11);
    SPLICOR_CONTROL(QLabel, Label12);
    SPLICOR_CONTROL(QLabel, Label13);
    SPLICOR_CONTROL(QLabel, Image2);
    SPLICOR_CONTROL(QLabel, LabelHtmlDoc);
    SPLICOR_CONTROL(QLabel, Label18);
    SPLICOR_CONTROL(QLabel, LabelWwwLink);
    SPLICOR_CONTROL(QFileDialog, OpenDialog1);
    SPLICOR_CONTROL(QTimer, TimerCheckFinished);
    SPLICOR_CONTROL(TFileDrop, FileDrop);
    SPLICOR_CONTROL(TWinXP, WinXP1);
};

#undef SPLICOR_CONTROL

inline bool jobRunning(const TFormMain& form) {
    return !named<QProgressBar>(form, "ProgressBarFileOpen")->isHidden();
}

// Drags the names onto the widget and drops them there; true when the drag was accepted.
inline bool dropOnto(QWidget* target, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return true;
}

// Starts a job on path as a user does who drops the file onto the input group; false when
// the drop was refused. The name must end in ".avi" or ".log".
inline bool dropFile(const TFormMain& form, const QString& path) {
    return dropOnto(named<QGroupBox>(form, "GroupBoxInputFile"), {path});
}

// The title and text of the next message box, which is answered with OK.
struct AnsweredBox {
    QString title;
    QString text;
    bool seen = false;
};

inline std::shared_ptr<AnsweredBox> answerNextMessageBox() {
    auto answered = std::make_shared<AnsweredBox>();
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [answered, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        answered->title = box->windowTitle();
        answered->text = box->text();
        answered->seen = true;
        box->button(QMessageBox::Ok)->click();
        poll->stop();
        poll->deleteLater();
    });
    poll->start();
    return answered;
}

}  // namespace splicor::testing

// Waits until the job has ended and its completion step has run.
#define WAIT_FOR_JOB(form) QTRY_VERIFY_WITH_TIMEOUT(!splicor::testing::jobRunning(form), 30000)
