// Helpers for the window tests and the screenshot tour that act in the middle of a run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QString>
#include <QTimer>

#include "archive/unzip/ExtractEntry.h"
#include "testkit/SteppingClock.h"

// The size of the largest file in the directory. An entry is written under a temporary (hidden)
// name until it has been checked, so this is how far the entry in progress has come.
inline qint64 LargestFileIn(const QString& directory) {
  qint64 largest = 0;
  for (const QFileInfo& file : QDir(directory).entryInfoList(QDir::Files | QDir::Hidden))
    largest = std::max(largest, file.size());
  return largest;
}

// Runs act once from inside a run, at the first pump that finds an entry of fullSize bytes in
// directory written to at least a third and not in full.
class MidEntryProbe {
 public:
  MidEntryProbe(QString directory, qint64 fullSize, std::function<void()> act)
      : Directory(std::move(directory)), FullSize(fullSize), Act(std::move(act)) {
    Timer.setInterval(0);
    QObject::connect(&Timer, &QTimer::timeout, [this] {
      const qint64 written = LargestFileIn(Directory);
      if (Done || !archive::IsExtractBusy() || written < FullSize / 3 || written >= FullSize)
        return;
      Done = true;
      Act();
    });
    Timer.start();
  }
  MidEntryProbe(const MidEntryProbe&) = delete;
  MidEntryProbe& operator=(const MidEntryProbe&) = delete;

  bool Done = false;

 private:
  QString Directory;
  qint64 FullSize;
  std::function<void()> Act;
  QTimer Timer;
};
