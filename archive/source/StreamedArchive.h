// An archive read once from a stream that cannot be sought, such as a pipe on standard input.
// Its bytes are read forward as reads ask for them; the last HistorySize of them are kept, so that
// a read may go back that far (the next entry's header lies behind what the read-ahead of the
// entry before took in). A read further back fails. Memory stays bounded whatever the archive's
// size.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/source/ArchiveReader.h"
#include "platform/FileIo.h"

namespace archive {

class StreamedArchive : public ArchiveReader {
 public:
  static constexpr std::int64_t BufferSize = 4 * 1024 * 1024;
  static constexpr std::int64_t HistorySize = 1024 * 1024;

  // Reads the stream (not owned; it stays open) from where it stands.
  explicit StreamedArchive(platform::FileHandle stream);

  std::int32_t ReadAt(void* buffer, std::int32_t count, std::int64_t offset) override;
  std::int64_t Size() override { return AtEnd ? Start + Held : -1; }

 private:
  platform::FileHandle Stream;
  std::unique_ptr<std::uint8_t[]> Buffer;  // BufferSize bytes, null when none could be had
  std::int64_t Start = 0;                  // offset of Buffer[0] in the stream
  std::int64_t Held = 0;                   // bytes in Buffer
  bool AtEnd = false;                      // the stream has ended
  bool Failed = false;                     // a read of the stream failed: nothing more comes
};

}  // namespace archive
