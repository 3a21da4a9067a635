// Labels of the two windows.
#pragma once

#include <QRect>

class QLabel;
class QWidget;

// A label with the caption (UTF-8) at the designed place. It is at least as wide as designed and
// grows to the right to show its whole caption when the font at hand runs wider than the
// designed one.
QLabel* MakeLabel(const char* caption, QRect geometry, QWidget* parent);
