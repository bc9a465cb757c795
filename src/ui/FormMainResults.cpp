// The result display: markers, part times and cut fields on the film strip, the CD picture
// and the copy of a cutting position to the clipboard.
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <array>

#include "planning/CutDisplay.h"
#include "ui/FormMain.h"

namespace splicor {

// Reads the frame count, cuts and frame rate from m_results. Visibility and texts are set first,
// because the geometry needs the widths of labels already sized to their new text.
void TFormMain::maleLinien() {
    const std::array<QLabel*, 3> markers = {ImageLinie1, ImageLinie2, ImageLinie3};
    const std::array<QLineEdit*, 3> fields = {EditSchnitt1, EditSchnitt2, EditSchnitt3};
    const std::array<QLabel*, 4> parts = {LabelTeil1, LabelTeil2, LabelTeil3, LabelTeil4};
    const uint32_t frameCount = m_results.FrameCount;
    const std::array<uint32_t, 3> cuts = m_results.cutFrames();

    LabelESC->hide();

    // With no frames, the start and end labels are hidden.
    LabelStart->setVisible(frameCount > 0);
    LabelEnde->setVisible(frameCount > 0);
    LabelEnde->setText(QString::number(frameCount - 1));
    // Right-aligned: the label grows to the left, its right edge (337) stays where it is.
    const int endRight = LabelEnde->x() + LabelEnde->width();
    LabelEnde->adjustSize();
    LabelEnde->move(endRight - LabelEnde->width(), LabelEnde->y());

    LabelTeil1->setVisible(frameCount > 0);
    for (size_t k = 0; k < 3; ++k) {
        // A zero cut k hides marker k, field k and the label of part k+1, so two cuts show three
        // parts.
        parts[k + 1]->setVisible(cuts[k] != 0);
        markers[k]->setVisible(cuts[k] != 0);
        fields[k]->setVisible(cuts[k] != 0);
    }

    // Four part texts for the four slots, computed from the frame count, the cuts and the frame
    // rate.
    const std::array<std::string, 4> times = partTimeTexts(frameCount, cuts, m_results.FrameRate);
    for (size_t k = 0; k < 4; ++k) {
        parts[k]->setText(QString::fromStdString(times[k]));
        parts[k]->adjustSize();
    }
    for (size_t k = 0; k < 3; ++k) {
        fields[k]->setText(QString::number(cuts[k]));
        fields[k]->setCursorPosition(0);
    }

    CutDisplayWidths widths;
    // Widths are measured only after adjustSize, so the layout uses the current text sizes.
    for (size_t k = 0; k < 3; ++k) widths.fields[k] = fields[k]->width();
    for (size_t k = 0; k < 4; ++k) widths.partLabels[k] = parts[k]->width();
    widths.endLabelLeft = LabelEnde->x();
    // The geometry returns left edges only; each widget keeps its own vertical position.
    const CutDisplayGeometry geometry = cutDisplayGeometry(frameCount, cuts, widths);
    for (size_t k = 0; k < 3; ++k) {
        markers[k]->move(geometry.markerLefts[k], markers[k]->y());
        fields[k]->move(geometry.fieldLefts[k], fields[k]->y());
    }
    for (size_t k = 0; k < 4; ++k) parts[k]->move(geometry.partLabelLefts[k], parts[k]->y());

    // Copies cut 1 at most once per Berechne, because the pending flag is cleared here.
    if (CheckBoxAutoClipboard->isChecked() && m_results.AutoCopyPending) {
        m_results.AutoCopyPending = false;
        CopyToClipboard(EditSchnitt1);
    }
}

void TFormMain::updateImageCDs(bool halfFirstLayout, double cdCount) {
    // LabelCDs is shown here but never hidden.
    if (cdCount > 0) LabelCDs->show();
    // The half-first layout uses the second picture, and the other picture is hidden.
    QLabel* shown = halfFirstLayout ? ImageCDs2 : ImageCDs1;
    QLabel* other = halfFirstLayout ? ImageCDs1 : ImageCDs2;
    shown->show();
    other->hide();
    ImageLogo->hide();
    // The picture is drawn unscaled from the left; the width decides how many CDs show.
    shown->resize(cdPictureWidth(halfFirstLayout, cdCount), shown->height());
}

void TFormMain::CopyToClipboard(QWidget* sender) {
    // Any sender other than the first two fields falls through to field 3.
    QLineEdit* field = sender == EditSchnitt1   ? EditSchnitt1
                       : sender == EditSchnitt2 ? EditSchnitt2
                                                : EditSchnitt3;
    // Selecting the text shows the user what was copied.
    field->selectAll();
    QGuiApplication::clipboard()->setText(field->text(), QClipboard::Clipboard);
}

}  // namespace splicor
