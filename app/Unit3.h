// The directory chooser: a list of the path levels and subdirectories of its current directory,
// bound to a box of mount points. The main window shows it modally and afterwards takes its
// current directory as the target, unless it was left with Escape. It is made once, hidden, and
// keeps its directory between uses; its list is read afresh each time it opens.
#pragma once

#include <QDialog>
#include <QHash>
#include <QPoint>
#include <QRect>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;
class DirectoryList;

class TForm3 : public QDialog {
  Q_OBJECT

 public:
  // The result of a chooser left with Escape: nothing was chosen.
  static constexpr int Cancelled = QDialog::Accepted + 1;

  explicit TForm3(QWidget* parent = nullptr);

  // The directory list's current directory, as a full path.
  QString CurrentDirectory() const;

  // "OK": the selected line's directory becomes the current one, and the window closes.
  void Button1Click();

  DirectoryList* DirectoryListBox1;
  QPushButton* Button1;
  QComboBox* DriveComboBox1;
  QLabel* Label2;
  QLabel* Label1;

 protected:
  // Reads the list afresh and puts the window at its designed place, or as near to it as keeps
  // it whole on the screen of the main window.
  void showEvent(QShowEvent* event) override;
  // Escape closes the window with the result Cancelled.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // A mount point chosen in the box: the list goes to it.
  void DriveComboBox1Change(int index);
  // The list went elsewhere: the box shows the mount point that holds its directory.
  void ShowMountPointOf(const QString& directory);

  QHash<QString, QString> LastDirectoryOn;  // mount point -> the directory last shown on it
};

// Where a window whose frame is at frame opens so that it is whole within available: moved just
// as far as needed; where it does not fit, its top left corner stays visible.
QPoint KeptWithin(QRect frame, const QRect& available);

// The program's one chooser, made at program start after the main window.
extern TForm3* Form3;
