// The main window: the user collects archives in a list, shows the contents of one in the log,
// sets the target directory (typed, or picked in the chooser) and extracts every listed archive
// into it. Every step and every error goes into the log as text lines.
#pragma once

#include <functional>

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

class QDialog;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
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

class TForm1 : public QWidget {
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

  // How the modal windows are run. RunFileDialog runs the file dialog and returns the chosen
  // files, none when it was cancelled; RunModal runs any other modal window (message boxes, the
  // chooser). Tests replace them to answer in place of a user.
  std::function<QStringList(QFileDialog&)> RunFileDialog;
  std::function<void(QDialog&)> RunModal;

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
  QPlainTextEdit* Memo1;
  QFileDialog* OpenDialog;

 private:
  // The row of the selected archive, -1 when none is selected.
  int SelectedIndex() const;
  // Enables or disables the buttons that work on the list: DelBtn, ListBtn, ExtractBtn.
  void EnableListButtons(bool enabled);
  // A modal box with the text, one OK button, no icon, captioned with the application title.
  void ShowMessage(const QString& text);
  // The box for an error that ends a handler: the error's message, captioned likewise.
  void ShowErrorBox(const QString& message);
  void RunMessageBox(QMessageBox::Icon icon, const QString& text);
};

// The program's main window.
extern TForm1* Form1;
