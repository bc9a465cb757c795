// Steps an editable number combo by value. Qt steps from the current index, which stays -1
// (or stale) while the text was typed or set by the program, so Down from "25" gave "15".
#include "ui/SteppingComboBox.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QWheelEvent>
#include <optional>

#include "analysis/NumberText.h"

namespace splicor {

namespace {

std::optional<double> valueOf(QString text) {
    // The frame-rate combo may show the user's own decimal separator.
    text.replace(QLocale::system().decimalPoint(), QStringLiteral("."));
    return parseReal(text.toStdString());
}

}  // namespace

SteppingComboBox::SteppingComboBox(QWidget* parent) : QComboBox(parent) {
    // Not WheelFocus: a wheel turned over the window must not pick up a combo on its way.
    setFocusPolicy(Qt::StrongFocus);
    // Keeps the current index on the item the text names, so that the list opens on it.
    connect(this, &QComboBox::editTextChanged, this, [this] {
        const int item = itemOfText();
        if (item >= 0 && item != currentIndex()) setCurrentIndex(item);
    });
}

int SteppingComboBox::itemOfText() const {
    return findText(currentText(), Qt::MatchFixedString | Qt::MatchCaseSensitive);
}

void SteppingComboBox::showPopup() {
    const int item = itemOfText();
    QComboBox::showPopup();
    // A value between the items highlights none of them.
    if (item < 0) view()->setCurrentIndex(QModelIndex());
}

void SteppingComboBox::step(int direction) {
    int target = -1;
    if (const int item = itemOfText(); item >= 0) {
        target = item + direction;
    } else if (const auto value = valueOf(currentText())) {
        // Between two items: the next one above or below the value.
        for (int i = 0; i < count(); ++i) {
            const auto itemValue = valueOf(itemText(i));
            if (!itemValue) continue;
            if (direction > 0 && *itemValue > *value) {
                target = i;
                break;
            }
            if (direction < 0 && *itemValue < *value) target = i;
        }
    } else {
        target = direction > 0 ? 0 : count() - 1;  // no number: from one end of the list
    }
    if (target < 0 || target >= count()) return;
    setCurrentIndex(target);
    emit activated(target);
    emit textActivated(itemText(target));
}

void SteppingComboBox::keyPressEvent(QKeyEvent* event) {
    const bool plain = !(event->modifiers() & (Qt::AltModifier | Qt::ControlModifier));
    const int key = event->key();
    if (plain && (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
                  key == Qt::Key_PageDown)) {
        step(key == Qt::Key_Down || key == Qt::Key_PageDown ? 1 : -1);
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void SteppingComboBox::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (!hasFocus() || delta == 0) {
        event->ignore();  // for the window underneath
        return;
    }
    step(delta < 0 ? 1 : -1);
    event->accept();
}

}  // namespace splicor
