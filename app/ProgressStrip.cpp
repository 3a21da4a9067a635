#include "app/ProgressStrip.h"

#include <algorithm>

#include <QPainter>
#include <QPalette>

ProgressStrip::ProgressStrip(int maximum, QWidget* parent)
    : QWidget(parent), Maximum(std::max(maximum, 1)) {}

void ProgressStrip::setValue(int value) {
  value = std::clamp(value, 0, Maximum);
  if (value == Value) return;
  const bool moves = FillWidth(value) != FillWidth(Value);
  Value = value;
  if (moves) update();
}

int ProgressStrip::FillWidth(int value) const {
  const int inner = std::max(width() - 2, 0);
  return static_cast<int>(static_cast<long long>(inner) * value / Maximum);
}

void ProgressStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPalette& look = palette();
  painter.fillRect(rect(), look.color(QPalette::Base));
  painter.setPen(look.color(QPalette::Mid));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  const int fill = FillWidth(Value);
  if (fill > 0) painter.fillRect(1, 1, fill, height() - 2, look.color(QPalette::Highlight));
}
