// The main window: the user collects archives in a list, shows the contents of one in the log,
// sets the target directory (typed, or picked in the chooser) and extracts every listed archive
// into it. Every step and every error goes into the log as text lines.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "archive/ExtractRun.h"
#include "archive/PasswordSource.h"

class LogArea;
class PasswordDialog;
class ProgressStrip;
class QDialog;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMimeData;
class QPushButton;

// The application title: the caption of the message boxes and the name of the program.
inline constexpr const char* ApplicationTitle = "KavUnZip";

// The caption of the main window: the program and its version, 16 blanks, our notice.
inline constexpr const char* MainWindowCaption =
    "KAVELT UnZip 1.0"
    "                "
    "(c) KavUnZip-Team";

// The answer to the two mistakes: listing with nothing selected, extracting an empty list.
inline constexpr const char* NoFilesSelectedMessage = "FEHLER: Noch keine Dateien ausgewählt!";

// The window is also the password source of its runs: it asks in a modal dialog.
class TForm1 : public QWidget, public archive::PasswordSource {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The event handlers.
  void FormCreate();
  void AddBtnClick();
  void ListBtnClick();
  void ExtractBtnClick();
  void DelBtnClick();
  void ZielBtnClick();
  // "Abbrechen" during a run, also by Escape: the run stops at once.
  void StopBtnClick();

  // The archives among the program's arguments, added as "Datei wählen" adds them; folders and
  // other files are left out, as they are when dropped.
  void AddArchivesFromArguments(const QStringList& arguments);

  // Puts the run's progress, as the engine last told it, into the progress controls.
  void ShowProgress();

  // Asked by a run when it meets an archive's first encrypted entry, and again after a wrong
  // password: shows the password dialog with the archive's file name (from the second attempt on
  // saying that the password was wrong). The password on "OK", none on "Abbrechen", and none
  // without asking once the run has been told to stop.
  std::optional<archive::Password> Ask(const std::string& archivePath, int attempt) override;

  // How the modal windows are run. RunFileDialog runs the file dialog and returns the chosen
  // files, none when it was cancelled; RunModal runs any other modal window (message boxes, the
  // chooser, the password dialog). Tests replace them to answer in place of a user.
  std::function<QStringList(QFileDialog&)> RunFileDialog;
  std::function<void(QDialog&)> RunModal;

  // The threads that decode a run's entries side by side (archive::BatchOptions::Workers): 0,
  // one per core, at most 8. Tests that follow one entry's pumps set 1.
  int RunWorkers = 0;

  QFrame* Panel1;
  QPushButton* AddBtn;
  QPushButton* ListBtn;
  QPushButton* ExtractBtn;
  QListWidget* FileBox;
  QPushButton* DelBtn;
  QLineEdit* ZielVerz;
  QPushButton* ZielBtn;
  QLabel* Label1;
  QLabel* TargetLabel;  // "Zielverzeichnis:"
  QFrame* Panel2;
  QFrame* Panel3;
  LogArea* Memo1;
  QFileDialog* OpenDialog;
  // During a run only: "Datei N von M – P %", the stop button and a bar of the bytes written.
  QLabel* ProgressLabel;
  QPushButton* StopBtn;
  ProgressStrip* ProgressBar;

 protected:
  // During a run, closing the window stops the run at once and then closes it; Escape stops the
  // run likewise ("Abbrechen") and keeps the window open. A password dialog that is up
  // then is cancelled, so that the run can come to its end.
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Archives dropped on FileBox are added as if chosen in the file dialog.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Appends the chosen files to FileBox and selects its first item, moves the current directory
  // to the folder of the files, clears the log and enables the list buttons when the list holds
  // anything; as AddBtnClick does with the answer of the file dialog (none when cancelled).
  void AddChosenFiles(const QStringList& files);
  // The files among the dropped ones that the file dialog would let the user choose.
  static QStringList DroppedArchives(const QMimeData* data);
  // The path of the archive that the item of FileBox stands for.
  static QString ArchivePath(const QListWidgetItem* item);
  // The target as the run uses it: the text of ZielVerz, a leading "~" meaning the home
  // directory.
  QString TargetDirectory() const;
  // The row of the selected archive, -1 when none is selected.
  int SelectedIndex() const;
  // Enables or disables the buttons that work on the list: DelBtn, ListBtn, ExtractBtn.
  void EnableListButtons(bool enabled);
  // A modal box with the text, one OK button, no icon, captioned with the application title.
  void ShowMessage(const QString& text);
  // The box for an error that ends a handler: the error's message, captioned likewise.
  void ShowErrorBox(const QString& message);
  void RunMessageBox(QMessageBox::Icon icon, const QString& text);
  // Shows or hides the progress controls.
  void ShowRunControls(bool shown);

  static constexpr int ProgressSteps = 1000;  // of the bar, for a smooth one on large entries

  bool Extracting = false;          // a run is going on
  bool StopRequested = false;       // the run ends at once, in the entry in progress
  archive::RunProgress Progress;    // as the run last told it
  bool CloseWhenStopped = false;    // the window closes when the run has ended
  QPointer<PasswordDialog> Asking;  // the password dialog while it is up
};

// The program's main window.
extern TForm1* Form1;
