// What a batch over one archive's entries holds while it works, whether it extracts them one
// after the other or on workers: the options, the archive's files held open (those its directory
// was read from), the output tree, the archive's password, the target, the log, the limits of
// the overlap check and the stop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "archive/EntryLimits.h"
#include "archive/LineList.h"
#include "archive/PasswordSource.h"
#include "archive/UnZipLib.h"
#include "archive/source/ArchiveParts.h"
#include "archive/unzip/encryption/ArchivePasswords.h"
#include "archive/unzip/input/HeldArchive.h"
#include "archive/unzip/output/OutputTree.h"

namespace archive {

struct ArchiveBatch {
  ArchiveBatch(const std::string& archive, const std::string& base, LineList& log,
               EntryLimits& limits, const std::function<bool()>& stop, PasswordSource* passwords,
               const std::shared_ptr<ArchiveParts>& parts, const BatchOptions& options)
      : Options(options),
        Parts(parts),
        Held(archive),
        Tree(base),
        Passwords(passwords, archive),
        Base(base),
        Log(log),
        Limits(limits),
        Stop(stop) {
    Held.Adopt(parts);
  }

  const BatchOptions& Options;
  const std::shared_ptr<ArchiveParts> Parts;
  HeldArchive Held;
  OutputTree Tree;
  ArchivePasswords Passwords;  // the archive's password, kept for its entries and wiped with it
  const std::string& Base;
  LineList& Log;
  EntryLimits& Limits;
  const std::function<bool()>& Stop;
};

}  // namespace archive
