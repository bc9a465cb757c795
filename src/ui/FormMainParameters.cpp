// The parameter handlers and Berechne, which gathers the plan's parameters from the window
// and shows the plan.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "analysis/NumberText.h"
#include "planning/Parameters.h"
#include "planning/Plan.h"
#include "ui/FormMain.h"

namespace splicor {

// A change of CD size only needs a new plan, because planParameters reads the size from this combo
// box's text on every call and nothing is stored here.
void TFormMain::ComboBoxCDsizeChange() { Berechne(); }

void TFormMain::ComboBoxFramerateChange() {
    // A valid rate is stored and the plan is recomputed. Text that does not parse sets FrameRate
    // to 0 and skips the recompute, so the next Berechne shows question marks instead of a plan.
    if (const auto rate = frameRateFromText(ComboBoxFramerate->currentText().toStdString())) {
        m_results.FrameRate = *rate;
        setComboValid(ComboBoxFramerate, true);
        Berechne();
    } else {
        setComboValid(ComboBoxFramerate, false);
        m_results.FrameRate = 0;
    }
}

void TFormMain::ComboBoxABitrateChange() {
    if (const auto kbps = audioKbpsFromText(ComboBoxABitrate->currentText().toStdString())) {
        setComboValid(ComboBoxABitrate, true);
        // The combo box shows kbps but the plan works in bits per second, so 128 is stored as
        // 128000. On invalid text AudioBitrate keeps its earlier value.
        m_results.AudioBitrate = *kbps * 1000;
        Berechne();
    } else {
        setComboValid(ComboBoxABitrate, false);
    }
}

void TFormMain::CheckBoxHalfClick() {
    // The half-first box only makes sense when halves are allowed, so its enabled state follows
    // CheckBoxHalf. planParameters still reads its checked state while it is disabled.
    CheckBoxHalfFirst->setEnabled(CheckBoxHalf->isChecked());
    Berechne();
}

// Mixes the rates already parsed into m_results with the live state of the CD size box and the two
// check boxes, so it reflects the window at the moment of the call.
PlanParameters TFormMain::planParameters() const {
    PlanParameters parameters;
    parameters.FrameRate = m_results.FrameRate;
    parameters.AudioBitrate = m_results.AudioBitrate;
    parameters.CdSizeMB = cdSizeFromText(ComboBoxCDsize->currentText().toStdString());
    parameters.halfAllowed = CheckBoxHalf->isChecked();
    parameters.firstHalf = CheckBoxHalfFirst->isChecked();
    return parameters;
}

void TFormMain::Berechne() {
    // Leaves every field unchanged while the frames field reads "0" or a file is being read.
    if (EditFrames->text() == QLatin1String("0") || m_jobRunning) return;
    // Set before the frame-rate check, so the next successful maleLinien copies cut 1 once if
    // automatic copying is checked.
    m_results.AutoCopyPending = true;
    if (m_results.FrameRate == 0) {
        EditVBitrate->setText(QStringLiteral("?"));
        EditHMS->setText(QStringLiteral("?:??:??"));
        return;
    }

    // The plan is built from the stored frame positions, count and movie size together with the
    // current parameters.
    const Plan plan = computePlan(planInputs(m_results.FramePositions, m_results.FrameCount,
                                             m_results.MovieBytes, planParameters()));

    EditVBitrate->setText(QString::number(plan.VideoKbps));
    EditHMS->setText(QString::fromStdString(plan.runningTime));
    // Cursor at 0 so that the start of a long value stays visible in the narrow field.
    EditVBitrate->setCursorPosition(0);
    EditHMS->setCursorPosition(0);

    // When the movie does not fit, the cut markers are hidden, the cuts in m_results keep their
    // old values and maleLinien is not called.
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
    // The cuts are stored before maleLinien, which reads them back through cutFrames.
    m_results.CutFrame1 = plan.cuts[0];
    m_results.CutFrame2 = plan.cuts[1];
    m_results.CutFrame3 = plan.cuts[2];
    maleLinien();
    updateImageCDs(plan.HalfFirstLayout, plan.CdCount);
}

}  // namespace splicor
