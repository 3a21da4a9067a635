#include "app/FocusMark.h"

#include <QAbstractScrollArea>
#include <QString>

void MarkFocus(QAbstractScrollArea& area) {
  // As wide as the style's own frame, so that nothing inside moves when the focus comes or goes.
  area.setStyleSheet(QString("%1:focus { border: 2px solid palette(highlight); }")
                         .arg(area.metaObject()->className()));
}
