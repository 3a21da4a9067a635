#include "archive/EngineStart.h"

#include "platform/FileIo.h"
#include "platform/OpenDirectory.h"

namespace archive {

void StartEngine() {
  platform::IgnoreFileSizeLimitSignal();
  platform::RemoveFileInTheMakingOnTermination();
}

}  // namespace archive
