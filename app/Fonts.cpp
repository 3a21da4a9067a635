#include "app/Fonts.h"

#include <QStringList>

namespace {

constexpr int WindowFontPixels = 11;  // 8 point at 96 dots per inch
constexpr int ButtonFontPixels = 12;  // 9 point
constexpr int LogFontPixels = 13;     // 10 point

QFont MakeFont(const QStringList& families, QFont::StyleHint hint, int pixels) {
  QFont font;
  font.setFamilies(families);
  font.setStyleHint(hint);
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

QFont WindowFont() {
  return MakeFont({"MS Sans Serif", "Liberation Sans", "Arial", "DejaVu Sans"}, QFont::SansSerif,
                  WindowFontPixels);
}

QFont BoldWindowFont() {
  QFont font = WindowFont();
  font.setBold(true);
  return font;
}

QFont ButtonFont() {
  QFont font =
      MakeFont({"Arial", "Liberation Sans", "DejaVu Sans"}, QFont::SansSerif, ButtonFontPixels);
  font.setBold(true);
  return font;
}

QFont LogFont() {
  QFont font = MakeFont({"Courier New", "Liberation Mono", "DejaVu Sans Mono"}, QFont::TypeWriter,
                        LogFontPixels);
  font.setFixedPitch(true);
  return font;
}
