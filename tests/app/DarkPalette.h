// A dark palette as dark desktop themes (Adwaita-Dark, Breeze Dark) set it, for the window tests
// and the screenshot tour.
#pragma once

#include <QColor>
#include <QPalette>

inline QPalette DarkPalette() {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
  dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEC));
  dark.setColor(QPalette::Base, QColor(0x2D, 0x2D, 0x2D));
  dark.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
  dark.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEC));
  dark.setColor(QPalette::Button, QColor(0x3C, 0x3C, 0x3C));
  dark.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEC));
  dark.setColor(QPalette::Highlight, QColor(0x15, 0x53, 0x9E));
  dark.setColor(QPalette::HighlightedText, Qt::white);
  dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
  return dark;
}
