// The directory chooser: a list of the path levels and subdirectories of its current directory,
// bound to a box of mount points. The main window shows it modally and afterwards takes its
// current directory as the target. It is made once, hidden, and keeps its directory between uses.
#pragma once

#include <QDialog>
#include <QHash>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;
class DirectoryList;

class TForm3 : public QDialog {
  Q_OBJECT

 public:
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

 private:
  // A mount point chosen in the box: the list goes to it.
  void DriveComboBox1Change(int index);
  // The list went elsewhere: the box shows the mount point that holds its directory.
  void ShowMountPointOf(const QString& directory);

  QHash<QString, QString> LastDirectoryOn;  // mount point -> the directory last shown on it
};

// The program's one chooser, made at program start after the main window.
extern TForm3* Form3;
