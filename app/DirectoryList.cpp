#include "app/DirectoryList.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>

#include "app/RowDelegate.h"

namespace {

constexpr int RowHeight = 16;
constexpr int IndentPerLevel = 10;
constexpr int IconSide = 14;
constexpr int PathRole = Qt::UserRole;

// The full paths from the root down to directory, root first.
QStringList PathLevels(const QString& directory) {
  QDir level(QDir::cleanPath(QDir(directory).absolutePath()));
  QStringList levels{level.absolutePath()};
  while (level.cdUp())
    levels.prepend(level.absolutePath());
  return levels;
}

// The text of a level's line: the root as the system writes it, else the last component.
QString LevelName(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  return name.isEmpty() ? QDir::toNativeSeparators(path) : name;
}

}  // namespace

DirectoryList::DirectoryList(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setIconSize(QSize(IconSide, IconSide));
  setItemDelegate(new RowDelegate(RowHeight, IndentPerLevel, this));
}

void DirectoryList::SetDirectory(const QString& path) {
  const QStringList levels = PathLevels(path);
  Current = QDir::toNativeSeparators(levels.last());

  clear();
  const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
  for (int level = 0; level < levels.size(); ++level) {
    auto* item = new QListWidgetItem(openIcon, LevelName(levels[level]), this);
    item->setData(PathRole, QDir::toNativeSeparators(levels[level]));
    item->setData(RowDelegate::IndentLevelRole, level);
  }
  // Hidden directories are left out, as a file manager does by default.
  const QDir current(levels.last());
  const QStringList subdirectories =
      current.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  for (const QString& name : subdirectories) {
    auto* item = new QListWidgetItem(closedIcon, name, this);
    item->setData(PathRole, QDir::toNativeSeparators(current.filePath(name)));
    item->setData(RowDelegate::IndentLevelRole, levels.size());
  }
  setCurrentRow(static_cast<int>(levels.size()) - 1);
  emit DirectoryChanged(Current);
}

void DirectoryList::ReadAgain() {
  QString directory = QDir::cleanPath(Current);
  while (!QFileInfo(directory).isDir() && directory != QDir::rootPath())
    directory = QFileInfo(directory).path();
  const QString selected = PathAt(SelectedRow());
  SetDirectory(directory);
  for (int row = 0; row < count(); ++row) {
    if (PathAt(row) == selected) setCurrentRow(row);
  }
}

QString DirectoryList::PathAt(int row) const {
  const QListWidgetItem* line = item(row);
  return line ? line->data(PathRole).toString() : QString();
}

int DirectoryList::SelectedRow() const {
  const QList<QListWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? -1 : row(selected.first());
}

void DirectoryList::OpenLine(int row) {
  const QString path = PathAt(row);
  if (!path.isEmpty()) SetDirectory(path);
}

void DirectoryList::keyPressEvent(QKeyEvent* event) {
  // Enter opens the line and goes no further: it must not reach the dialog's default button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    OpenLine(currentRow());
    event->accept();
    return;
  }
  QListWidget::keyPressEvent(event);
}

void DirectoryList::mouseDoubleClickEvent(QMouseEvent* event) {
  const int row = indexAt(event->position().toPoint()).row();
  if (event->button() == Qt::LeftButton && row >= 0) {
    OpenLine(row);
    event->accept();
    return;
  }
  QListWidget::mouseDoubleClickEvent(event);
}
