#include "app/MemoLines.h"

#include <QPlainTextEdit>
#include <QString>

void MemoLines::AppendLine(std::string_view line) {
  Memo.appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}
