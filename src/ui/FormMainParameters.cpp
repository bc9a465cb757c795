// The parameter handlers, the job hand-over (EnableUI, StartThread, the completion timer)
// and Berechne, which gathers the plan's inputs from the window and shows its outputs.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "analysis/ActionThread.h"
#include "analysis/NumberText.h"
#include "planning/Plan.h"
#include "ui/FileDrop.h"
#include "ui/FormMain.h"
#include "ui/JobBridge.h"

namespace splicor {

void TFormMain::ComboBoxCDsizeChange() { Berechne(); }

void TFormMain::ComboBoxFramerateChange() {
    const auto rate = parseReal(ComboBoxFramerate->currentText().toStdString());
    if (rate && *rate > 0 && *rate < 500) {
        m_results.FrameRate = *rate;
        setComboValid(ComboBoxFramerate, true);
        Berechne();
    } else {
        setComboValid(ComboBoxFramerate, false);
        m_results.FrameRate = 0;
    }
}

void TFormMain::ComboBoxABitrateChange() {
    const auto kbps = parseInt32(ComboBoxABitrate->currentText().toStdString());
    if (kbps && *kbps >= 0 && *kbps <= 2000) {
        setComboValid(ComboBoxABitrate, true);
        m_results.AudioBitrate = *kbps * 1000;
        Berechne();
    } else {
        setComboValid(ComboBoxABitrate, false);
    }
}

void TFormMain::CheckBoxHalfClick() {
    CheckBoxHalfFirst->setEnabled(CheckBoxHalf->isChecked());
    Berechne();
}

void TFormMain::EnableUI(bool Value) {
    FileDrop->SetEnableDrop(Value);
    ButtonDatei->setEnabled(Value);
    ComboBoxCDsize->setEnabled(Value);
    ComboBoxFramerate->setEnabled(Value && LabelMode->text() == QLatin1String("log"));
    ComboBoxABitrate->setEnabled(Value &&
                                 LabelVBitrate->text() != QLatin1String("AVI Bitrate [kbps]"));
    CheckBoxHalf->setEnabled(Value);
    CheckBoxHalfFirst->setEnabled(Value && CheckBoxHalf->isChecked());
    ButtonSaveSettings->setEnabled(Value);
    ProgressBarFileOpen->setVisible(!Value);
}

void TFormMain::StartThread() {
    EnableUI(false);
    // The previous job has ended: its completion timer fired before the controls that start
    // a job came back.
    m_job.reset();
    m_job = std::make_unique<TActionThread>(m_results, *m_bridge);
    m_job->start();
}

void TFormMain::TimerCheckFinishedTimer() {
    TimerCheckFinished->stop();
    EnableUI(true);
    Berechne();
}

void TFormMain::Berechne() {
    // Visibility here means "not hidden": the window itself may not be shown yet.
    if (EditFrames->text() == QLatin1String("0") || !ProgressBarFileOpen->isHidden()) return;
    m_results.AutoCopyPending = true;
    if (m_results.FrameRate == 0) {
        EditVBitrate->setText(QStringLiteral("?"));
        EditHMS->setText(QStringLiteral("?:??:??"));
        return;
    }

    PlanInputs inputs;
    inputs.FrameCount = m_results.FrameCount;
    inputs.FrameRate = m_results.FrameRate;
    inputs.MovieBytes = m_results.MovieBytes;
    inputs.AudioBitrate = m_results.AudioBitrate;
    inputs.FramePositions = &m_results.FramePositions;
    inputs.CdSizeMB = cdSizeFromText(ComboBoxCDsize->currentText().toStdString());
    inputs.halfAllowed = CheckBoxHalf->isChecked();
    inputs.firstHalf = CheckBoxHalfFirst->isChecked();
    const Plan plan = computePlan(inputs);

    EditVBitrate->setText(QString::number(plan.VideoKbps));
    EditHMS->setText(QString::fromStdString(plan.runningTime));
    EditVBitrate->setCursorPosition(0);
    EditHMS->setCursorPosition(0);

    if (!plan.fits()) {
        EditCDGroesse->setText(QStringLiteral("???"));
        setInfoEditRed(EditCDGroesse, true);
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 LabelTeil1, LabelTeil2, LabelTeil3, LabelTeil4, LabelStart, LabelEnde,
                 EditSchnitt1, EditSchnitt2, EditSchnitt3, ImageLinie1, ImageLinie2, ImageLinie3})
            widget->hide();
        return;
    }

    setInfoEditRed(EditCDGroesse, false);
    EditCDGroesse->setText(QString::number(plan.SizePerCdMB));
    EditCDGroesse->setCursorPosition(0);
    m_results.CutFrame1 = plan.cuts[0];
    m_results.CutFrame2 = plan.cuts[1];
    m_results.CutFrame3 = plan.cuts[2];
    maleLinien();
    updateImageCDs(plan.HalfFirstLayout, plan.CdCount);
}

}  // namespace splicor
