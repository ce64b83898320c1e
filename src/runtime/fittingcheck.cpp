/*
 * Gives a check box its own proxy style, which recomputes indicator size and label gap from the
 * box's current width and text whenever the style is asked for them.
 */
#include "runtime/fittingcheck.h"

#include <QCheckBox>
#include <QProxyStyle>
#include <algorithm>

namespace daxren {
namespace {
class FittingStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    const int base = QProxyStyle::pixelMetric(metric, option, widget);
    const auto* box = qobject_cast<const QCheckBox*>(widget);
    if (!box || (metric != PM_IndicatorWidth && metric != PM_IndicatorHeight && metric != PM_CheckBoxLabelSpacing))
      return base;
    // Both base sizes are read whichever metric was asked for, so width, height and spacing reach
    // the same decision.
    const int indicator = QProxyStyle::pixelMetric(PM_IndicatorWidth, option, widget);
    const int gap = QProxyStyle::pixelMetric(PM_CheckBoxLabelSpacing, option, widget);
    // The label's width, and a pixel for the focus frame's edge.
    const int spare = box->width() - box->fontMetrics().horizontalAdvance(box->text()) - 1;
    if (indicator + gap <= spare) return base;
    const int tightGap = std::min(gap, 2);
    if (metric == PM_CheckBoxLabelSpacing) return tightGap;
    // With indicator 13, gap 6 and spare 12, the gap becomes 2 and the indicator 10; with spare 5
    // it stops at 7.
    return std::clamp(spare - tightGap, std::min(7, indicator), indicator);
  }
};
}  // namespace

void keepLabelWhole(QCheckBox* box) {
  auto* style = new FittingStyle();
  style->setParent(box);  // goes with the box
  box->setStyle(style);
}

}  // namespace daxren
