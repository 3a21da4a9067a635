// The log area as the list of lines that the archive operations append to.
#pragma once

#include <string_view>

#include "archive/LineList.h"

class LogArea;

class MemoLines : public archive::LineList {
 public:
  explicit MemoLines(LogArea& memo) : Memo(memo) {}

  // Appends the line (UTF-8) below the others; the view follows it at the next pass of the event
  // loop, during an extraction at the next pump.
  void AppendLine(std::string_view line) override;

  // Appends the reason as a line of its own below the line of its entry or its archive, indented
  // one step further: "      Grund: falsches Kennwort".
  void AppendReason(const archive::FailureReason& reason, archive::ReasonScope scope,
                    std::string_view entry) override;

 private:
  LogArea& Memo;
};
