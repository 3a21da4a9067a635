#include "archive/batch/ParallelExtraction.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "archive/RunObserver.h"
#include "archive/TextUtf8.h"
#include "archive/batch/ArchiveBatch.h"
#include "archive/batch/DirectoryQueue.h"
#include "archive/batch/EntryRules.h"
#include "archive/batch/NameConflicts.h"
#include "archive/failure/FailureNote.h"
#include "archive/packdefs.h"
#include "archive/unzip/EntryWorker.h"
#include "archive/unzip/StreamState.h"
#include "archive/unzip/decoders/WindowBudget.h"
#include "archive/unzip/encryption/ArchivePasswords.h"
#include "archive/unzip/entry/EntryOutput.h"
#include "archive/unzip/input/HeldArchive.h"
#include "archive/unzip/output/OutputTree.h"
#include "platform/Clock.h"
#include "platform/FaultHook.h"
#include "platform/MessagePump.h"

namespace archive {

namespace {

// Entries in flight: enough that the workers go on with the small entries behind a large one
// that is still at the head, and while the batch's thread serves the window. An entry holds
// handles while it is decoded (the file, the levels of its worker's tree) and, where its name is
// in use, the handle of its directory until its turn; one named ahead holds none. So the entries
// in flight stay below the handles the process may open, less some for everything else.
constexpr std::size_t InFlightPerWorker = 512;
constexpr std::size_t LeastInFlight = 16;
constexpr std::size_t MostInFlight = 4096;
constexpr std::size_t HandlesForTheRest = 64;  // the archive's parts, the trees' levels, stdio

// Up to this many workers, the batch's thread has time to spare.
constexpr int FewWorkers = 4;

std::size_t InFlightFor(int workers) {
  std::size_t most = MostInFlight;
  struct rlimit files {};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const auto open = static_cast<std::size_t>(files.rlim_cur);
    const std::size_t perWorker = 16;  // a file or two and the levels its tree keeps open
    const std::size_t taken = HandlesForTheRest + static_cast<std::size_t>(workers) * perWorker;
    most = std::min(most, open > taken ? open - taken : 0);
  }
  return std::clamp(static_cast<std::size_t>(workers) * InFlightPerWorker, LeastInFlight,
                    std::max(most, LeastInFlight));
}

// The number of entries waiting for a worker at or below which a worker that finishes wakes the
// batch's thread for a head that is done. With few workers that thread idles most of the time:
// woken for each entry, both sides pay a futex call per entry, where it can commit hundreds at a
// time while the workers still have plenty, and looks anyway at each pump (20000 small entries, 2
// workers: 389 ms and 0.85 s of processor time woken for each, 356 ms and 0.73 s so). With more, it
// sets the pace and is woken for each (8 workers: 125 ms so, 131 ms when it waits for them to run
// low).
std::size_t RefillMarkFor(int workers, std::size_t inFlight) {
  if (workers > FewWorkers) return inFlight;
  return std::max(inFlight / 4, 2 * static_cast<std::size_t>(workers));
}

// An entry goes ahead of its turn (Foresee) when its compressed bytes are at least a
// 1/(LongEntryShare × workers) share of the archive's, and at least LeastLongEntry.
constexpr std::uint64_t LongEntryShare = 16;
constexpr std::uint64_t LeastLongEntry = 256 * 1024;

// The jobs the batch's thread hands over at once.
constexpr std::size_t StageSize = 16;

// The most workers a batch takes on its own (BatchOptions::Workers 0).
constexpr unsigned DefaultMostWorkers = 8;

// The windows of the library decoders (LZMA, xz, zstd: up to 128 MiB each, as their streams
// declare) that the workers may hold at once; one larger than this goes ahead alone.
constexpr std::uint64_t WindowsInFlight = 256ull << 20;

// One entry of the batch, from its dispatch to its commit.
struct Job {
  enum class Work {
    Decided,       // its outcome is known without decoding (a refused name, a kept file)
    OnWorker,      // a worker decodes it
    OnBatchThread  // the batch's thread decodes it at its turn (a password to ask for)
  };
  Work How = Work::Decided;
  ListedEntry Entry;
  std::uint64_t HeaderOffset = 0;
  EntryBounds Bounds;
  NameConflicts::Place Place;  // while it holds one among those in flight; empty: none
  ArchiveView View;
  std::optional<ArchivePasswords> Passwords;  // a worker's copy
  bool Kept = false;  // --keep-existing left the file there: a note, no failure

  // The outcome. Written by the worker before Done is set under the batch's lock, read by the
  // batch's thread after it saw Done under that lock.
  ResultCode Result = ResultOk;
  FailureReason Reason;
  StagedOutput Staged;
  std::exception_ptr Error;              // what the entry threw (out of memory): thrown at its turn
  bool Started = false;                  // a worker began it (it did not meet the stop first)
  bool Done = false;                     // under the lock
  std::atomic<std::int64_t> Written{0};  // bytes put out so far, for the progress
};

// A worker's view of its run: the bytes its entry writes and the stop, without the message pump.
class WorkerObserver : public RunObserver {
 public:
  explicit WorkerObserver(const std::atomic<bool>& stop) : Stop(stop) {}
  void ArchiveDeclares(std::uint64_t, std::uint64_t) override {}
  void EntryBegins() override {}
  void EntryEnds(std::int64_t bytes) override { EntryWritten(bytes); }
  void EntryWritten(std::int64_t bytes) override {
    if (Current) Current->Written.store(bytes, std::memory_order_relaxed);
  }
  bool StopAsked() override { return Stop.load(std::memory_order_relaxed); }
  bool PumpsMessages() const override { return false; }

  Job* Current = nullptr;

 private:
  const std::atomic<bool>& Stop;
};

}  // namespace

int WorkersFor(const BatchOptions& options, std::size_t entries) {
  int workers = options.Workers;
  if (workers <= 0) {
    // Beyond 8, more workers gained nothing on 15 cores and hold more buffers and windows:
    // deflate-many 112 ms with 8 and 111 ms with 15, the bzip2 archive 1.05 s and 1.22 s (its
    // largest entry alone takes most of that).
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    workers = static_cast<int>(std::min(cores, DefaultMostWorkers));
  }
  workers = std::min(workers, MostWorkers);
  if (platform::FaultHookInstalled()) return 1;
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(workers), entries));
}

class ParallelExtraction::Batch : private ArchiveBatch {
 public:
  Batch(const std::string& archive, const std::string& base, LineList& log, EntryLimits& limits,
        const std::function<bool()>& stop, PasswordSource* passwords,
        const std::shared_ptr<ArchiveParts>& parts, const BatchOptions& options, int workers)
      : ArchiveBatch(archive, base, log, limits, stop, passwords, parts, options),
        InFlight(InFlightFor(workers)),
        Workers(workers),
        RefillMark(RefillMarkFor(workers, InFlight)) {
    if (!Claim.Held()) return;
    Threads.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i)
      Threads.emplace_back([this, i] { Work(static_cast<std::size_t>(i)); });
  }

  ~Batch() {
    StopWorkers();  // what still waits is left
    {
      const std::lock_guard<std::mutex> lock(Lock);
      Closing = true;
    }
    WorkWaiting.notify_all();
    for (std::thread& thread : Threads)
      thread.join();
  }

  bool Ready() const { return Claim.Held(); }

  // The long entries (indices into entries, ascending) that no entry before them shares a path
  // with. The walk looks each entry before the last of them up among the long ones not reached
  // yet, a few, where the table of all the entries before would grow to thousands of paths
  // while the workers wait for the first long one.
  static std::vector<std::size_t> FreeOfThoseBefore(std::span<const ListedEntry> entries,
                                                    std::span<const std::size_t> longOnes) {
    std::vector<NameConflicts::Place> places;
    places.reserve(longOnes.size());
    NameConflicts ahead;  // the long ones not reached and not found to wait
    for (const std::size_t index : longOnes) {
      places.push_back(NameConflicts::PlaceOf(entries[index].Name));
      ahead.Add(places.back());
    }
    std::vector<bool> waits(longOnes.size(), false);
    std::vector<std::size_t> free;
    std::size_t next = 0;  // the first long one not reached
    for (std::size_t index = 0; next < longOnes.size(); ++index) {
      NameConflicts::Place other;
      const bool isLong = index == longOnes[next];
      if (!isLong) other = NameConflicts::PlaceOf(entries[index].Name);
      const NameConflicts::Place& place = isLong ? places[next] : other;
      if (isLong) {
        if (!waits[next]) {
          ahead.Remove(place);
          free.push_back(index);
        }
        ++next;
      }
      if (!ahead.Conflicts(place)) continue;
      for (std::size_t later = next; later < longOnes.size(); ++later) {
        if (!waits[later] && NameConflicts::DependOnEachOther(place, places[later])) {
          waits[later] = true;
          ahead.Remove(places[later]);
        }
      }
    }
    return free;
  }

  // The entries that take long beside the rest start at once, longest first, where nothing before
  // them in the archive shares their path: at their turn they are committed as any other. Without
  // this, a long entry near the end of the archive would start when the others are nearly done,
  // and the workers would wait for it at the end.
  void Foresee(std::span<const ListedEntry> entries) {
    if (Options.KeepExisting || !Held.Refresh()) return;
    std::uint64_t packed = 0;
    for (const ListedEntry& entry : entries)
      if (Options.Chooses(entry.Name)) packed += entry.PackedSize;
    const std::uint64_t least =
        std::max(LeastLongEntry, packed / (LongEntryShare * static_cast<std::uint64_t>(Workers)));
    std::vector<std::size_t> longOnes;
    for (std::size_t index = 0; index < entries.size(); ++index) {
      const ListedEntry& entry = entries[index];
      if (entry.PackedSize < least || !Options.Chooses(entry.Name)) continue;
      if (Limits.IsRefused(Limits.HeaderOffsetOf(index))) continue;
      if (!Options.TestOnly && IsRefusedName(entry.Name)) continue;
      if ((entry.Flags & FlagEncrypted) && Passwords.WouldAsk()) continue;
      longOnes.push_back(index);
    }
    if (longOnes.empty()) return;
    // They count as in flight until their turn: at most half, so that the others move on; the
    // longest of them, in the archive's order (which also bounds the walk below: a long one that
    // waits costs it a look at each after it).
    const std::size_t most = InFlight / 2;
    if (longOnes.size() > most) {
      std::stable_sort(longOnes.begin(), longOnes.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].PackedSize > entries[b].PackedSize;
      });
      longOnes.resize(most);
      std::sort(longOnes.begin(), longOnes.end());
    }
    // Those whose place depends on an entry before them (NameConflicts) wait for their turn;
    // the rule is the one each entry before them meets at its dispatch, so that none of those
    // ever waits for one begun ahead.
    if (!Options.TestOnly) longOnes = FreeOfThoseBefore(entries, longOnes);
    std::stable_sort(longOnes.begin(), longOnes.end(), [&](std::size_t a, std::size_t b) {
      return entries[a].PackedSize > entries[b].PackedSize;
    });
    for (const std::size_t index : longOnes) {
      auto job = NewJob(entries[index], index);
      if (!Options.TestOnly) job->Place = NameConflicts::PlaceOf(job->Entry.Name);
      HandToWorker(*job);
      Job* const queued = job.get();
      Ahead.emplace(index, std::move(job));
      if (!queued->Place.Empty()) InFlightPlaces.Add(queued->Place);
      {
        const std::lock_guard<std::mutex> lock(Lock);
        Waiting.Push(queued, Queue::DirectoryOf(queued->Entry.Name));
      }
      WorkWaiting.notify_one();
    }
  }

  void Dispatch(const ListedEntry& entry) {
    const std::size_t index = Index++;
    if (!Options.Chooses(entry.Name)) return;
    if (EndedByStop || StopAsked()) {
      EndedByStop = true;
      return;
    }
    if (const auto ahead = Ahead.find(index); ahead != Ahead.end()) {
      // Begun ahead of its turn, its place held since: it takes its place in the order now,
      // behind the staged ones.
      HandOver();
      const std::lock_guard<std::mutex> lock(Lock);
      Jobs.push_back(std::move(ahead->second));
      Ahead.erase(ahead);
      return;
    }
    auto job = NewJob(entry, index);
    ClearFailure();
    if (RefusedBeforeDecoding(Limits, job->HeaderOffset, entry.Name, Options.TestOnly)) {
      Decide(*job, ResultFormatError);
    } else {
      if (!Options.TestOnly) {
        // Its place depends on the entries before it that share its path: they go first.
        job->Place = NameConflicts::PlaceOf(entry.Name);
        if (InFlightPlaces.Conflicts(job->Place)) {
          ServeUntil([&] { return !InFlightPlaces.Conflicts(job->Place); });
        }
        if (EndedByStop) return;
        if (Options.KeepExisting && ExistsBelow(Base, entry.Name)) {
          job->Place = {};
          job->Kept = true;
          job->How = Job::Work::Decided;
          Stage(std::move(job));
          return;
        }
      }
      // The question for a password comes where one thread would ask it: at this entry, after
      // every entry before it.
      const bool asks = (entry.Flags & FlagEncrypted) && Passwords.WouldAsk();
      if (asks || !Held.Refresh()) {
        job->How = Job::Work::OnBatchThread;
      } else {
        HandToWorker(*job);
      }
    }
    if (InFlightCount() >= InFlight) ServeUntil([&] { return InFlightCount() < InFlight; });
    const bool barrier = job->How == Job::Work::OnBatchThread;
    Stage(std::move(job));
    if (barrier) ServeUntil([&] { return Jobs.empty(); });
  }

  ResultCode Finish() {
    // Every entry is dispatched: once the staged ones are handed over, nothing more comes, and a
    // worker that finds none waiting ends (its buffers go while the others finish theirs).
    HandOver();
    {
      const std::lock_guard<std::mutex> lock(Lock);
      AllHandedOver = true;
    }
    WorkWaiting.notify_all();
    ServeUntil([&] { return Jobs.empty(); });
    DropAhead();
    // Entries the stop left out were never begun: the archive is not extracted in full.
    if (EndedByStop) Result = ResultFormatError;
    Tree.ApplyDirectoryModes();
    return Result;
  }

 private:
  std::unique_ptr<Job> NewJob(const ListedEntry& entry, std::size_t index) {
    auto job = std::make_unique<Job>();
    job->Entry = entry;
    job->HeaderOffset = Limits.HeaderOffsetOf(index);
    job->Bounds = BoundsOf(entry, Limits);
    return job;
  }

  // The job is for a worker, which reads the archive through its own view.
  void HandToWorker(Job& job) {
    job.How = Job::Work::OnWorker;
    job.View = Held.View();
    job.Passwords.emplace(Passwords.ForWorker());
  }

  // What was begun ahead of a turn that never came (a stop left the entries behind it out): the
  // workers end it at their next pump, or take it and find the stop, and what they made of it
  // goes.
  void DropAhead() {
    if (Ahead.empty()) return;
    StopWorkers();
    ServeUntil([&] {
      const std::lock_guard<std::mutex> lock(Lock);
      return std::ranges::all_of(Ahead, [](const auto& ahead) { return ahead.second->Done; });
    });
    for (auto& ahead : Ahead)
      LeaveOut(*ahead.second);
    Ahead.clear();
  }

  // The outcome of an entry decided at its dispatch, with the reason noted.
  static void Decide(Job& job, ResultCode result) {
    job.How = Job::Work::Decided;
    job.Result = result;
    job.Reason = TakeFailure(result);
  }

  std::size_t InFlightCount() const { return Jobs.size() + Staged.size() + Ahead.size(); }

  // Adds the job behind the others. The jobs go over to the workers in groups of StageSize, and
  // whenever the batch's thread is to commit or wait: one lock and one wake-up for a group, where
  // the batch's thread would otherwise take the lock and wake a worker for every small entry.
  void Stage(std::unique_ptr<Job> job) {
    if (!job->Place.Empty()) InFlightPlaces.Add(job->Place);
    Staged.push_back(std::move(job));
    PumpIfDue();
    if (Staged.size() < StageSize) return;
    HandOver();
    CommitReady();
  }

  // Puts the staged jobs in flight and hands those for workers to them.
  void HandOver() {
    if (Staged.empty()) return;
    std::size_t toWorkers = 0;
    {
      const std::lock_guard<std::mutex> lock(Lock);
      for (std::unique_ptr<Job>& job : Staged) {
        if (job->How == Job::Work::OnWorker) {
          Waiting.Push(job.get(), Queue::DirectoryOf(job->Entry.Name));
          ++toWorkers;
        }
        Jobs.push_back(std::move(job));
      }
    }
    Staged.clear();
    if (toWorkers > 1) {
      WorkWaiting.notify_all();
    } else if (toWorkers == 1) {
      WorkWaiting.notify_one();
    }
  }

  // The index-th worker: takes the entries waiting, one at a time, until the batch closes.
  void Work(std::size_t index) {
    EntryWorker worker;
    OutputTree tree(Tree, OutputTree::SameRoot{});
    WorkerObserver observer(StopFlag);
    const ObservedRun observed(observer);
    const BudgetScope budget(&Windows);
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(Lock);
        WorkWaiting.wait(lock, [&] { return !Waiting.Empty() || Closing || AllHandedOver; });
        if (Waiting.Empty()) return;
        job = Waiting.Take(index);
      }
      if (!StopFlag.load(std::memory_order_relaxed)) {
        job->Started = true;
        observer.Current = job;
        ArchivePasswords* const passwords = &*job->Passwords;
        try {
          job->Result = Options.TestOnly
                            ? worker.Test(job->View, static_cast<std::int64_t>(job->HeaderOffset),
                                          job->Bounds, passwords)
                            : worker.Extract(job->View, tree, Base, job->Entry.Name,
                                             static_cast<std::int64_t>(job->HeaderOffset),
                                             job->Bounds, passwords, job->Staged);
          if (job->Result != ResultOk) job->Reason = TakeFailure(job->Result);
        } catch (...) {
          job->Error = std::current_exception();  // the batch's thread throws it at its turn
        }
        observer.Current = nullptr;
      }
      bool wake = false;
      {
        const std::lock_guard<std::mutex> lock(Lock);
        job->Done = true;
        wake = !Jobs.empty() && Jobs.front()->Done && Waiting.Size() <= RefillMark;
      }
      // The batch's thread is woken once the head is done and, with few workers, only when they
      // run low on entries (RefillMarkFor).
      if (wake) JobDone.notify_one();
    }
  }

  // Commits what is ready, pumps the messages and watches the stop until done() holds.
  template <typename Until>
  void ServeUntil(Until done) {
    HandOver();
    for (;;) {
      PumpIfDue();
      CommitReady();
      if (done()) return;
      {
        std::unique_lock<std::mutex> lock(Lock);
        JobDone.wait_for(lock, std::chrono::milliseconds(PumpIntervalMs),
                         [&] { return HeadReady(); });
      }
    }
  }

  // Whether the first entry in flight can be committed now; under the lock.
  bool HeadReady() const {
    return !Jobs.empty() && (Jobs.front()->How != Job::Work::OnWorker || Jobs.front()->Done);
  }

  void CommitReady() {
    Job* head = nullptr;
    {
      const std::lock_guard<std::mutex> lock(Lock);
      if (!HeadReady()) return;
      head = Jobs.front().get();
    }
    while (head) {
      Commit(*head);
      if (!head->Place.Empty()) InFlightPlaces.Remove(head->Place);
      std::unique_ptr<Job> done;
      {
        const std::lock_guard<std::mutex> lock(Lock);
        done = std::move(Jobs.front());
        Jobs.pop_front();
        head = HeadReady() ? Jobs.front().get() : nullptr;
      }
    }
  }

  // The entry's turn: its line, its output named, its reason.
  void Commit(Job& job) {
    if (Abandoned) {  // behind the entry a stop ended: left out, as never begun
      LeaveOut(job);
      return;
    }
    RunObserver* const run = CurrentRunObserver();
    const std::string& name = job.Entry.Name;
    if (job.Error) std::rethrow_exception(job.Error);
    if (job.How == Job::Work::OnWorker && !job.Started) {
      // The stop came before a worker took it.
      Abandon(true);
      return;
    }
    if (job.How == Job::Work::OnWorker && DecidedByBatch(job)) {
      LeaveOut(job);  // the worker's file goes
      job.How = Job::Work::OnBatchThread;
    }
    if (job.How == Job::Work::OnBatchThread && StopFlag.load(std::memory_order_relaxed)) {
      Abandon(true);
      return;
    }
    Log.AppendLine(Options.EntryPrefix() + ShowableText(name));
    if (job.Kept) {
      Log.AppendReason({FailureKind::KeptExisting}, ReasonScope::Entry, name);
      return;
    }
    if (job.How == Job::Work::OnBatchThread) {
      const auto offset = static_cast<std::int64_t>(job.HeaderOffset);
      job.Result = Options.TestOnly ? Claim.Test(Held, offset, job.Bounds, &Passwords)
                                    : Claim.Extract(Held, Tree, Base, name, offset, job.Bounds,
                                                    &Passwords, job.Staged);
      if (job.Result != ResultOk) job.Reason = TakeFailure(job.Result);
    } else if (job.How == Job::Work::OnWorker && run) {
      run->EntryBegins();
      run->EntryEnds(job.Written.load(std::memory_order_relaxed));
    }
    if (job.Result == ResultOk) Name(job);
    if (job.Result != ResultOk) {
      Result = job.Result;
      Log.AppendReason(EntryFailure(job.Reason, Parts.get(), job.Entry, job.HeaderOffset),
                       ReasonScope::Entry, name);
      if (job.Reason.Kind == FailureKind::Stopped) Abandon(false);
    }
  }

  // Whether what the worker made of an encrypted entry does not count: its copy of the password
  // needed the batch, or the batch's password changed since the copy was made.
  bool DecidedByBatch(const Job& job) const {
    const ArchivePasswords& copy = *job.Passwords;
    return copy.NeedsBatch() ||
           (copy.WasConsulted() && copy.Generation() != Passwords.Generation());
  }

  // Gives the checked output its name, or notes a directory entry's mode.
  void Name(Job& job) {
    if (job.Staged.DirectoryMode) {
      std::string path = job.Entry.Name;
      if (path.empty() || path.back() != '/') path += '/';
      Tree.SetModeAtEnd(path, *job.Staged.DirectoryMode);
    }
    if (!job.Staged.Output) return;
    ClearFailure();
    if (!job.Staged.Output->Commit()) {
      job.Result = ResultWriteError;
      job.Reason = TakeFailure(job.Result);
    }
    job.Staged.Output.reset();
  }

  // What a worker made of an entry that is left out goes, also where it has its name already
  // (its directory found anew: an output named ahead holds no handle of it).
  void LeaveOut(Job& job) {
    PendingOutput* const output = job.Staged.Output.get();
    if (output && output->NamedAlready()) {
      std::string leaf;
      output->TakeBack(Tree.DirectoryOf(job.Entry.Name, leaf));
    }
    job.Staged = {};
  }

  // A stop ended the entry in progress, the first in flight (left out itself where it never
  // began): nothing behind it is kept.
  void Abandon(bool headLeftOut) {
    Abandoned = true;
    StopWorkers();
    EndedByStop = EndedByStop || headLeftOut || Jobs.size() > 1;
  }

  bool StopAsked() {
    if (!StopFlag.load(std::memory_order_relaxed) && Stop && Stop()) StopWorkers();
    return StopFlag.load(std::memory_order_relaxed);
  }

  // Every worker ends its entry at its next pump; one that waits for room for its window ends
  // at once.
  void StopWorkers() {
    StopFlag.store(true, std::memory_order_relaxed);
    Windows.Abandon();
  }

  // At most every PumpIntervalMs: the window gets its events and the run its progress.
  void PumpIfDue() {
    const std::uint32_t now = platform::TickCount();
    if (static_cast<std::uint32_t>(now - LastPump) < PumpIntervalMs) return;
    LastPump = now;
    platform::RunMessagePumpHook();
    Claim.Pumped();
    if (RunObserver* const run = CurrentRunObserver()) {
      std::int64_t written = 0;
      {
        const std::lock_guard<std::mutex> lock(Lock);
        for (const auto& job : Jobs)
          written += job->Written.load(std::memory_order_relaxed);
      }
      for (const auto& ahead : Ahead)
        written += ahead.second->Written.load(std::memory_order_relaxed);
      run->EntriesWritten(written);
    }
    StopAsked();
  }

  BatchClaim Claim;
  const std::size_t InFlight;  // the most entries in flight
  const int Workers;
  const std::size_t RefillMark;  // RefillMarkFor

  // The batch's thread alone.
  std::size_t Index = 0;  // of the entry in the listing
  NameConflicts InFlightPlaces;
  std::map<std::size_t, std::unique_ptr<Job>> Ahead;  // begun before their turn, by index
  std::vector<std::unique_ptr<Job>> Staged;           // not in flight yet, in their order
  ResultCode Result = ResultOk;
  bool EndedByStop = false;  // chosen entries were left out for a stop
  bool Abandoned = false;    // the entries still in flight are left out
  std::uint32_t LastPump = 0;

  // Shared with the workers: the entries in flight in the archive's order (the batch's thread
  // adds and removes them, the workers only change those they took), the ones no worker took
  // yet, and the stop.
  std::mutex Lock;
  std::condition_variable WorkWaiting;
  std::condition_variable JobDone;
  std::deque<std::unique_ptr<Job>> Jobs;
  using Queue = DirectoryQueue<Job>;
  Queue Waiting{static_cast<std::size_t>(Workers)};
  bool Closing = false;
  bool AllHandedOver = false;  // Finish began: no entry joins Waiting any more
  std::atomic<bool> StopFlag{false};
  WindowBudget Windows{WindowsInFlight};

  std::vector<std::thread> Threads;  // last: they start once everything above is made
};

ParallelExtraction::ParallelExtraction(const std::string& archive, const std::string& base,
                                       LineList& log, EntryLimits& limits,
                                       const std::function<bool()>& stop, PasswordSource* passwords,
                                       const std::shared_ptr<ArchiveParts>& parts,
                                       const BatchOptions& options, int workers)
    : Impl(std::make_unique<Batch>(archive, base, log, limits, stop, passwords, parts, options,
                                   workers)) {}

ParallelExtraction::~ParallelExtraction() = default;

bool ParallelExtraction::Ready() const {
  return Impl->Ready();
}

void ParallelExtraction::Foresee(std::span<const ListedEntry> entries) {
  Impl->Foresee(entries);
}

void ParallelExtraction::AppendEntry(const ListedEntry& entry) {
  Impl->Dispatch(entry);
}

ResultCode ParallelExtraction::Finish() {
  return Impl->Finish();
}

}  // namespace archive
