// What the window tests read back after a run: the main window's log as lines, and a file's bytes.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include "app/LogArea.h"
#include "app/Unit1.h"

// The log's lines, none for an empty log.
inline QStringList LogLinesOf(const TForm1& form) {
  const QString text = form.Memo1->toPlainText();
  return text.isEmpty() ? QStringList() : text.split('\n');
}

// The file's bytes, or "<missing>" when it cannot be read.
inline QByteArray FileContent(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
