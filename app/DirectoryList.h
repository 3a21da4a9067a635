// The directory list of the chooser: the path from the root to the current directory, one level
// per line, then the subdirectories of the current directory. Every line stands for a full path.
// A double-click or Enter on a line opens it: its directory becomes the current one and the list
// is read anew.
#pragma once

#include <QListWidget>
#include <QString>

class DirectoryList : public QListWidget {
  Q_OBJECT

 public:
  explicit DirectoryList(QWidget* parent = nullptr);

  // The current directory, as a full path.
  QString Directory() const { return Current; }

  // Makes path the current directory and reads the list anew; the current directory's line is
  // selected.
  void SetDirectory(const QString& path);

  // Reads the list anew for the current directory, or for the nearest level above it that still
  // exists; the selected line stays selected where it still exists.
  void ReadAgain();

  // The full path that the line at row stands for ("" for no line).
  QString PathAt(int row) const;

  // The row of the selected line, -1 when no line is selected.
  int SelectedRow() const;

  // Opens the line at row (nothing happens for no line).
  void OpenLine(int row);

 signals:
  void DirectoryChanged(const QString& directory);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QString Current;
};
