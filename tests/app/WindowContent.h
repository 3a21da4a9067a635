// What the window tests read back after a run: the main window's log as lines, and a file's bytes.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>

#include "app/LogArea.h"
#include "app/Unit1.h"

// The log's lines, none for an empty log: the lines of the run and the listing, without the
// reason lines that stand among them.
inline QStringList LogLinesOf(const TForm1& form) {
  QStringList lines;
  if (form.Memo1->document()->isEmpty()) return lines;
  for (QTextBlock block = form.Memo1->document()->begin(); block.isValid(); block = block.next()) {
    if (!LogArea::IsReasonLine(block)) lines << block.text();
  }
  return lines;
}

// Every line of the log, the reason lines with them.
inline QStringList LogWithReasonsOf(const TForm1& form) {
  const QString text = form.Memo1->toPlainText();
  return text.isEmpty() ? QStringList() : text.split('\n');
}

// The file's bytes, or "<missing>" when it cannot be read.
inline QByteArray FileContent(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The files below root, hidden ones too, as paths relative to it, sorted.
inline QStringList FilesBelow(const QString& root) {
  QStringList names;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext())
    names << QDir(root).relativeFilePath(it.next());
  names.sort();
  return names;
}
