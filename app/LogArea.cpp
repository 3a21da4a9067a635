#include "app/LogArea.h"

#include <QColor>
#include <QPalette>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

LogArea::LogArea(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setTabChangesFocus(true);
  setUndoRedoEnabled(false);  // nothing to undo in a log; an undo history would only grow
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, &LogArea::ScrolledByUser);
  connect(verticalScrollBar(), &QAbstractSlider::rangeChanged, this, &LogArea::CatchUpLater);
}

namespace {

// The block state that marks a reason line.
constexpr int ReasonLineState = 1;

// The colour of reason lines: a dark red on a light background, a light one on a dark one.
QColor ReasonColour(const QPalette& palette) {
  return palette.color(QPalette::Base).lightness() < 128 ? QColor(0xFF, 0x8A, 0x80)
                                                         : QColor(0xB0, 0x00, 0x20);
}

}  // namespace

void LogArea::AppendLine(const QString& line) {
  Append(line, false);
}

void LogArea::AppendReasonLine(const QString& line) {
  Append(line, true);
}

void LogArea::Append(const QString& line, bool reason) {
  if (Pending.isEmpty()) QMetaObject::invokeMethod(this, &LogArea::Flush, Qt::QueuedConnection);
  Pending.append({line, reason});
}

bool LogArea::IsReasonLine(const QTextBlock& block) {
  return block.userState() == ReasonLineState;
}

void LogArea::Flush() {
  if (Pending.isEmpty()) return;
  // One change of the document for all of them: its layout then takes the new lines as they come
  // into view, where appending them one by one would lay each out and scroll to it at once. Lines
  // of one kind in a row go in together.
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  end.beginEditBlock();
  QTextCharFormat plain;
  QTextCharFormat reason;
  reason.setForeground(ReasonColour(palette()));
  for (qsizetype first = 0; first < Pending.size();) {
    qsizetype last = first;
    QStringList run;
    while (last < Pending.size() && Pending[last].Reason == Pending[first].Reason)
      run << Pending[last++].Text;
    if (!document()->isEmpty()) end.insertBlock();
    const QTextBlock start = end.block();
    end.insertText(run.join(QChar::ParagraphSeparator),  // each line a block of its own
                   Pending[first].Reason ? reason : plain);
    if (Pending[first].Reason) {
      for (QTextBlock block = start; block.isValid(); block = block.next())
        block.setUserState(ReasonLineState);
    }
    first = last;
  }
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
