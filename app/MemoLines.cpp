#include "app/MemoLines.h"

#include <QString>

#include "app/LogArea.h"

using namespace archive;

void MemoLines::AppendLine(std::string_view line) {
  Memo.AppendLine(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

void MemoLines::AppendReason(const FailureReason& reason, ReasonScope scope, std::string_view) {
  const char* indent = scope == ReasonScope::Entry ? EntryReasonPrefix : ArchiveReasonPrefix;
  Memo.AppendReasonLine(QString::fromUtf8(indent + ReasonText(reason)));
}
