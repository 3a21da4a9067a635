// A whole extraction of arbitrary bytes taken as an archive, once with four workers and once with
// one, each into a fresh target: the log lines, the reasons, the result and the files made must
// be the same (the process aborts where they are not). Encrypted entries get the seeds' password.
// Every file is capped at FuzzWriteCap bytes by where its writes start, which no order of the
// entries changes; a budget over all files bounds the disk, and a run that spends it is not
// compared, as which entry meets the end of the budget depends on the order.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "archive/LineList.h"
#include "archive/UnZipLib.h"
#include "fuzz/FuzzSupport.h"
#include "platform/FaultHook.h"
#include "testkit/FaultHookScope.h"
#include "testkit/TempDir.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t RunBudget = 16 * FuzzWriteCap;

class FixedPassword : public PasswordSource {
 public:
  std::optional<Password> Ask(const std::string&, int) override {
    return Password(std::string_view("secret"));
  }
};

// Each path below the target with its kind, permission bits, link target or content.
using Tree = std::map<std::string, std::tuple<int, unsigned, std::string>>;

Tree TreeOf(const fs::path& root) {
  Tree tree;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root, error))) return tree;
  for (auto item = fs::recursive_directory_iterator(root, error);
       !error && item != fs::recursive_directory_iterator(); item.increment(error)) {
    const fs::file_status status = item->symlink_status(error);
    // Lexically: fs::relative would follow a link to where it leads, and name it twice.
    const std::string name = item->path().lexically_relative(root).string();
    std::string detail;
    if (fs::is_symlink(status)) {
      detail = fs::read_symlink(item->path(), error).string();
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(item->path(), std::ios::binary);
      detail.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    tree[name] = {static_cast<int>(status.type()), static_cast<unsigned>(status.permissions()),
                  detail};
  }
  return tree;
}

struct Outcome {
  ResultCode Result;
  MemoryLineList Log;
  Tree Files;
  bool BudgetSpent;
};

Outcome Extract(const std::string& archive, const fs::path& target, int workers) {
  auto left = std::make_shared<std::atomic<std::int64_t>>(RunBudget);
  auto spent = std::make_shared<std::atomic<bool>>(false);
  Outcome outcome{};
  {
    FaultHookScope cap(
        [left, spent](platform::FileOperation operation, platform::FileHandle, std::int32_t count,
                      std::int64_t offset) {
          if (operation != platform::FileOperation::Write) return count;
          if (offset + count > FuzzWriteCap) return -1;
          if (left->fetch_sub(count) < count) {
            spent->store(true);
            return -1;
          }
          return count;
        },
        /*anyOrder=*/true);  // the cap and the budget answer alike in any order of the writes
    FixedPassword password;
    BatchOptions options;
    options.Workers = workers;
    outcome.Result = ExtractArchive(archive, target.string(), outcome.Log, {}, &password, options);
  }
  outcome.Files = TreeOf(target);
  outcome.BudgetSpent = spent->load();
  std::error_code ignored;
  fs::remove_all(target, ignored);
  return outcome;
}

[[noreturn]] void Differ(const char* what) {
  std::fprintf(stderr, "fuzz_batch: four workers and one differ in %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TempDir scratch(TmpfsRoot());
  const std::string archive = scratch.Write("batch.zip", {data, size});
  const fs::path target = scratch.Path() / "out";
  const Outcome four = Extract(archive, target, 4);
  const Outcome one = Extract(archive, target, 1);
  if (four.BudgetSpent || one.BudgetSpent) return 0;
  if (four.Result != one.Result) Differ("the result");
  if (four.Log.Lines != one.Log.Lines) Differ("the log lines");
  if (four.Log.Reasons != one.Log.Reasons) Differ("the reasons");
  if (four.Files != one.Files) Differ("the files");
  return 0;
}
