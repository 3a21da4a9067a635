// The main window driven offscreen through its own widgets, for window_compare.sh: the archive
// is added through "&Datei wählen" (the file dialog answers with it), the target is typed into
// the target field, "&Entpacken" is clicked, and the time until the summary line shows in the
// log is printed in seconds.
//
// Usage: kav_window_bench TARGET ARCHIVE [WORKERS]
//   WORKERS  the workers of the run, as kavunzip-cli -j takes them (default: the window's own)
// Exits 1 when the run does not end with "Entpacken beendet - 0 Fehler".
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QtTest>

#include "app/LogArea.h"
#include "app/Unit1.h"
#include "app/Unit3.h"

using namespace archive;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: kav_window_bench TARGET ARCHIVE [WORKERS]\n");
    return 64;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QString target = QString::fromLocal8Bit(argv[1]);
  const QString archive = QString::fromLocal8Bit(argv[2]);

  TForm1 window;
  Form1 = &window;
  if (argc == 4) window.RunWorkers = std::atoi(argv[3]);
  TForm3 chooser(&window);
  Form3 = &chooser;
  window.RunFileDialog = [&archive](QFileDialog&) { return QStringList{archive}; };
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;

  QTest::mouseClick(window.AddBtn, Qt::LeftButton);
  window.ZielVerz->clear();
  QTest::keyClicks(window.ZielVerz, target);
  QCoreApplication::processEvents();

  QElapsedTimer clock;
  clock.start();
  QTest::mouseClick(window.ExtractBtn, Qt::LeftButton);
  // The run ends inside the click; what is still pending (the last repaint) belongs to it.
  QCoreApplication::processEvents();
  const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

  const QString last = window.Memo1->document()->lastBlock().text();
  Form3 = nullptr;
  Form1 = nullptr;
  if (last != "Entpacken beendet - 0 Fehler") {
    std::fprintf(stderr, "the run ended with: %s\n", qPrintable(last));
    return 1;
  }
  std::printf("%.3f\n", seconds);
  return 0;
}
