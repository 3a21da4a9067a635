#include "app/Label.h"

#include <algorithm>

#include <QLabel>
#include <QString>

QLabel* MakeLabel(const char* caption, QRect geometry, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  geometry.setWidth(std::max(geometry.width(), label->sizeHint().width()));
  label->setGeometry(geometry);
  return label;
}
