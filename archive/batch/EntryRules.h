// What a batch decides of an entry before it is extracted, whichever thread decodes it: names
// it refuses, what the directory tells the driver, what --keep-existing leaves alone, and the
// reason it gives for a failed entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/EntryLimits.h"
#include "archive/LineList.h"
#include "archive/failure/FailureReason.h"
#include "archive/source/ArchiveParts.h"
#include "archive/unzip.h"

namespace archive {

// A name with a component of exactly two dots could reach outside the target directory; a
// name that holds no component at all once its empty ones are dropped (an empty name, one of
// separators alone, one that a NUL ends at its start) names nothing to extract.
bool IsRefusedName(std::string_view name);

// Notes why a name is refused.
void NoteRefusedName(std::string_view name);

// Whether the entry is refused before anything of it is decoded: its header lies where another
// record's header or the directory is (EntryLimits::IsRefused), or, where it is to be extracted
// (not tested), its name is refused. The reason is noted.
bool RefusedBeforeDecoding(const EntryLimits& limits, std::uint64_t headerOffset,
                           std::string_view name, bool testOnly);

// What the directory tells the driver of an entry; claims are what the others claim.
EntryBounds BoundsOf(const ListedEntry& entry, ClaimedBytes& claims);

// Whether a file (or anything but a directory) stands under the entry's name below base: what
// --keep-existing leaves alone. A directory entry never counts: directories are shared.
bool ExistsBelow(const std::string& base, const std::string& name);

// The reason of an entry that failed: the part of a split archive that its bytes would lie in,
// where that is missing and the entry was not stopped, else the reason given.
FailureReason EntryFailure(FailureReason reason, const ArchiveParts* parts,
                           const ListedEntry& entry, std::uint64_t headerOffset);

}  // namespace archive
