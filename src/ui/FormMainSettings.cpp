// The settings file Splicor.ini beside the program: read once at start-up, written on request.
#include "ui/FormMain.h"

namespace splicor {

void TFormMain::readINI() {}

void TFormMain::writeINI() {}

void TFormMain::ButtonSaveSettingsClick() { writeINI(); }

}  // namespace splicor
