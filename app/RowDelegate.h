// Draws the items of a list widget in rows of one fixed height, each indented by the level that
// the item carries in IndentLevelRole (none when it carries no level).
#pragma once

#include <QStyledItemDelegate>

class RowDelegate : public QStyledItemDelegate {
 public:
  // The item data role that holds an item's indentation level.
  static constexpr int IndentLevelRole = Qt::UserRole + 1;

  RowDelegate(int rowHeight, int indentPerLevel, QObject* parent);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  int RowHeight;
  int IndentPerLevel;
};
