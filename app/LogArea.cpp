#include "app/LogArea.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

LogArea::LogArea(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setTabChangesFocus(true);
  setUndoRedoEnabled(false);  // nothing to undo in a log; an undo history would only grow
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, &LogArea::ScrolledByUser);
  connect(verticalScrollBar(), &QAbstractSlider::rangeChanged, this, &LogArea::CatchUpLater);
}

void LogArea::AppendLine(const QString& line) {
  if (Pending.isEmpty()) QMetaObject::invokeMethod(this, &LogArea::Flush, Qt::QueuedConnection);
  Pending << line;
}

void LogArea::Flush() {
  if (Pending.isEmpty()) return;
  // One change of the document for all of them: its layout then takes the new lines as they come
  // into view, where appending them one by one would lay each out and scroll to it at once.
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  end.beginEditBlock();
  if (!document()->isEmpty()) end.insertBlock();
  end.insertText(Pending.join(QChar::ParagraphSeparator));  // each line a block of its own
  end.endEditBlock();
  Pending.clear();
}

void LogArea::ScrolledByUser() {
  // Called before the new position takes effect; the slider position already holds it.
  const QScrollBar* bar = verticalScrollBar();
  FollowsLastLine = bar->sliderPosition() >= bar->maximum();
}

void LogArea::CatchUpLater(int minimum, int maximum) {
  // A log that fits the view (an emptied one too) has nothing to scroll away from.
  if (maximum <= minimum) FollowsLastLine = true;
  if (!FollowsLastLine || CatchUpPending) return;
  CatchUpPending = true;
  QMetaObject::invokeMethod(this, &LogArea::CatchUp, Qt::QueuedConnection);
}

void LogArea::CatchUp() {
  CatchUpPending = false;
  if (FollowsLastLine) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
