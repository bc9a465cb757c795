// SteppingComboBox: a combo of numbers whose arrow keys and wheel step from the
// value it shows to the neighbouring item, and which takes the wheel only with the focus.
#pragma once

#include <QComboBox>

namespace splicor {

class SteppingComboBox : public QComboBox {
    Q_OBJECT

public:
    // The items must be numbers in ascending order.
    explicit SteppingComboBox(QWidget* parent);

    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The item whose text the edit shows, or -1.
    int itemOfText() const;
    // Moves one item up (-1) or down (+1) from the value shown, as a user's pick does.
    void step(int direction);
};

}  // namespace splicor
