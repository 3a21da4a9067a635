// The log area: read-only lines in a fixed-pitch font. Lines are gathered and go into the text
// together, at the next pass of the event loop or when Flush is called, so that a burst of lines
// (an extraction of many small entries) costs one change of the text and one scroll, not one per
// line. The view follows the last line unless the user has scrolled away from it, also when the
// window is resized. Reason lines, which say why an entry or an archive failed, stand among the
// others in a colour of their own.
#pragma once

#include <QList>
#include <QPlainTextEdit>
#include <QString>

class QTextBlock;

class LogArea : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit LogArea(QWidget* parent = nullptr);

  // Adds the line below the others.
  void AppendLine(const QString& line);
  // Adds a reason line below the others.
  void AppendReasonLine(const QString& line);

  // Whether the block of the text is a reason line.
  static bool IsReasonLine(const QTextBlock& block);

  // Puts the lines added since the last flush into the text.
  void Flush();

 private:
  // The user moved the scroll bar: the view follows again once it is back at the end.
  void ScrolledByUser();
  // The text's height or the view's size changed: the view catches up at the next pass of the
  // event loop.
  void CatchUpLater(int minimum, int maximum);
  void CatchUp();

  struct PendingLine {
    QString Text;
    bool Reason;
  };
  void Append(const QString& line, bool reason);

  QList<PendingLine> Pending;  // lines added, not yet in the text
  bool FollowsLastLine = true;
  bool CatchUpPending = false;
};
