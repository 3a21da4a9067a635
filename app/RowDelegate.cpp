#include "app/RowDelegate.h"

RowDelegate::RowDelegate(int rowHeight, int indentPerLevel, QObject* parent)
    : QStyledItemDelegate(parent), RowHeight(rowHeight), IndentPerLevel(indentPerLevel) {}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setWidth(size.width() + index.data(IndentLevelRole).toInt() * IndentPerLevel);
  size.setHeight(RowHeight);
  return size;
}

void RowDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // The item, its highlight included, starts at its level's indentation.
  const int indent = index.data(IndentLevelRole).toInt() * IndentPerLevel;
  if (indent > 0) option->rect.setLeft(option->rect.left() + indent);
}
