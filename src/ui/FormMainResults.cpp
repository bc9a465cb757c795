// The result display: markers, part times and cut fields on the film strip, the CD picture
// and the copy of a cutting position to the clipboard.
#include "ui/FormMain.h"

namespace splicor {

void TFormMain::maleLinien() {}

void TFormMain::updateImageCDs(bool halfFirstLayout, double cdCount) {
    (void)halfFirstLayout;
    (void)cdCount;
}

void TFormMain::CopyToClipboard(QWidget* sender) { (void)sender; }

}  // namespace splicor
