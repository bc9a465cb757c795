// The two rules of the themed-look marker: owned by a window, and only one per window.
#include "ui/WinXP.h"

#include <QWidget>
#include <stdexcept>

namespace splicor {

TWinXP::TWinXP(QObject* owner) : QObject(nullptr) {
    auto* form = qobject_cast<QWidget*>(owner);
    if (!form || !form->isWindow()) throw std::runtime_error("Control parent must be a form!");
    if (!form->findChildren<TWinXP*>(Qt::FindDirectChildrenOnly).isEmpty())
        throw std::runtime_error("Only one instance of TWinXP allowed on form");
    setParent(form);
}

}  // namespace splicor
