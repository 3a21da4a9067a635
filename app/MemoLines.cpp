#include "app/MemoLines.h"

#include <QString>

#include "app/LogArea.h"

void MemoLines::AppendLine(std::string_view line) {
  Memo.AppendLine(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}
