// What a run over archives learns while an entry is being extracted: the entry's output growing
// at every pump of the engine, and whether the user wants the run stopped, so that a stop ends
// even a large entry at once.
#pragma once

#include <cstdint>

namespace archive {

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // The archive's directory, walked before its entries are extracted, declares entries with
  // bytes in all.
  virtual void ArchiveDeclares(std::uint64_t entries, std::uint64_t bytes) = 0;

  // The extraction of an entry starts, and ends having written bytes.
  virtual void EntryBegins() = 0;
  virtual void EntryEnds(std::int64_t bytes) = 0;

  // At a pump in the middle of an entry: the bytes it has written so far.
  virtual void EntryWritten(std::int64_t bytes) = 0;

  // Asked at every pump: true ends the entry in progress there, as failed.
  virtual bool StopAsked() = 0;

  // Entries decoded side by side (the batch's workers): at a pump of the batch, the bytes that
  // the entries begun and not yet ended have written. Their EntryBegins and EntryEnds follow,
  // in the archive's order, as each is done.
  virtual void EntriesWritten(std::int64_t bytes) { static_cast<void>(bytes); }

  // Whether the pumps of this thread's extractions run the message pump hook: false on a
  // worker, which must not touch the user interface.
  virtual bool PumpsMessages() const { return true; }
};

// Makes observer the one of this thread's extractions while it lives.
class ObservedRun {
 public:
  explicit ObservedRun(RunObserver& observer);
  ~ObservedRun();
  ObservedRun(const ObservedRun&) = delete;
  ObservedRun& operator=(const ObservedRun&) = delete;

 private:
  RunObserver* Outer;
};

// The observer of this thread's extractions; null outside a run.
RunObserver* CurrentRunObserver();

}  // namespace archive
