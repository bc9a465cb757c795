// ClickWatcher: a click signal for one widget that has none of its own (a label, a panel,
// a read-only edit).
#pragma once

#include <QObject>

class QWidget;

namespace splicor {

class ClickWatcher : public QObject {
    Q_OBJECT

public:
    // Watches widget and belongs to it. A consumed click goes no further (neither to the
    // widget nor to its parents).
    enum class Click { Consumed, PassedOn };
    static ClickWatcher* watch(QWidget* widget, Click click);

signals:
    // A left button released inside the widget.
    void clicked(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ClickWatcher(QWidget* widget, Click click);

    Click m_click;
};

}  // namespace splicor
