// Turns a left-button release inside one widget into a clicked signal.
#include "ui/ClickWatcher.h"

#include <QMouseEvent>
#include <QWidget>

namespace splicor {

// The widget becomes the watcher's QObject parent, so the watcher is deleted with it, and
// eventFilter compares against parent() to recognise its widget.
ClickWatcher::ClickWatcher(QWidget* widget, Click click) : QObject(widget), m_click(click) {
    widget->installEventFilter(this);
}

ClickWatcher* ClickWatcher::watch(QWidget* widget, Click click) {
    return new ClickWatcher(widget, click);
}

bool ClickWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonRelease || watched != parent())
        return QObject::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // A release of another button, or one dragged outside the widget's rect, emits nothing and
    // still reaches the widget.
    if (mouse->button() != Qt::LeftButton || !widget->rect().contains(mouse->position().toPoint()))
        return false;
    emit clicked(widget);
    // True stops the release reaching the widget; PassedOn lets it through after the signal.
    return m_click == Click::Consumed;
}

}  // namespace splicor
