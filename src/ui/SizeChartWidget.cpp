// Paints the chart at the widget's device pixel ratio, in the widget's current palette.
#include "ui/SizeChartWidget.h"

#include <QFontMetrics>
#include <QPainter>

namespace splicor {

SizeChartWidget::SizeChartWidget(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void SizeChartWidget::setData(plot::SizeChartData data) {
    m_data = std::move(data);
    update();
}

QSize SizeChartWidget::sizeHint() const { return QSize(560, fontMetrics().height() * 12); }

QSize SizeChartWidget::minimumSizeHint() const { return QSize(320, fontMetrics().height() * 8); }

void SizeChartWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    plot::SizeChart chart(palette(), font());
    chart.setData(m_data);
    chart.paint(painter, rect());
}

}  // namespace splicor
