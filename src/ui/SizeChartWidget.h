// The chart of a movie's sizes in a window: plot::SizeChart painted in the widget's palette.
#pragma once

#include <QWidget>

#include "plot/SizeChart.h"

namespace splicor {

class SizeChartWidget : public QWidget {
    Q_OBJECT

public:
    explicit SizeChartWidget(QWidget* parent = nullptr);

    void setData(plot::SizeChartData data);
    const plot::SizeChartData& data() const { return m_data; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    plot::SizeChartData m_data;
};

}  // namespace splicor
