// The log area as the list of lines that the archive operations append to.
#pragma once

#include <string_view>

#include "archive/LineList.h"

class QPlainTextEdit;

class MemoLines : public LineList {
 public:
  explicit MemoLines(QPlainTextEdit& memo) : Memo(memo) {}

  // Appends the line (UTF-8) below the others; the view follows it when it was at the end, and
  // the line shows at the next repaint, during an extraction at the next pump.
  void AppendLine(std::string_view line) override;

 private:
  QPlainTextEdit& Memo;
};
