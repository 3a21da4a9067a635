// Test seam: lets a test or fuzz target make reads and writes fail on purpose, as a full disk or
// a failing device would, to show how the engine copes. Nothing installs a hook in the program.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/FileIo.h"

namespace platform {

enum class FileOperation { Read, Write };

// Called before each read or write with the count asked for and the file offset where it starts.
// Returns the count to let through (fewer makes a short read or write), or -1 to make the
// operation fail.
using FaultHook =
    std::function<std::int32_t(FileOperation, FileHandle, std::int32_t count, std::int64_t offset)>;

// Installs the hook; an empty one removes it. A hook counts the operations as they come, so the
// engine keeps to one thread while one is installed; anyOrder: the hook may be called from several
// threads at once and answers alike in any order of the calls, so a batch keeps its workers.
void SetFaultHook(FaultHook hook, bool anyOrder = false);

// Whether a hook is installed that keeps the engine to one thread.
bool FaultHookInstalled();

}  // namespace platform
