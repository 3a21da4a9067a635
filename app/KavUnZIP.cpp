// Program start: the application title, Qt's own texts in the user's language, the main window
// with the archives named on the command line (as a file manager passes them) in its list, the
// chooser made hidden behind it, and Qt's event loop until the main window is closed. Nothing is
// saved at the end.
#include <clocale>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QStringList>

#include "app/QtTranslations.h"
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "archive/EngineStart.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The contents listing shows times in the user's long time format (the C library's %X), so the
  // C library's locale follows the environment; done after Qt's start, which must not undo it.
  std::setlocale(LC_ALL, "");
  archive::StartEngine();
  QApplication::setApplicationName(QString::fromUtf8(ApplicationTitle));
  QApplication::setDesktopFileName("kavunzip");
  QApplication::setWindowIcon(QIcon(":/kavunzip.svg"));
  const auto qtTexts = InstallQtTranslations(QLocale());

  TForm1 mainWindow;
  Form1 = &mainWindow;
  TForm3 chooser(&mainWindow);
  Form3 = &chooser;
  // Qt has taken its own options out of argv by now.
  QStringList named;
  for (int i = 1; i < argc; ++i)
    named << QFile::decodeName(argv[i]);
  mainWindow.AddArchivesFromArguments(named);

  mainWindow.show();
  const int exitCode = QApplication::exec();
  Form3 = nullptr;
  Form1 = nullptr;
  return exitCode;
}
