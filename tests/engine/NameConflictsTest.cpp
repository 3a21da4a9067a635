#include "archive/batch/NameConflicts.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace archive {
namespace {

struct ConflictCase {
  const char* InFlight;
  const char* Candidate;
  bool Conflicts;
};

// Each case both ways: the rule on a set and on a pair is the same either way round.
TEST(NameConflicts, FollowsTheOrderOfPathsThatShareAPrefix) {
  const ConflictCase cases[] = {
      {"a/b.txt", "a/b.txt", true},    // the same name is replaced in order
      {"a/b.txt", "A/./B.TXT", true},  // one key: case, "." and empty components
      {"a//b.txt", "a/b.txt", true},   //
      {"a/b", "a/b/c.txt", true},      // a file blocks the directory below which c goes
      {"a/b/c.txt", "a/b", true},      // a file where a directory is still to be made
      {"a/b/c.txt", "a/b/", false},    // a directory entry above orders nothing
      {"a/b/", "a/b/c.txt", false},    //
      {"a/b/", "a/b/", true},          // the same directory entry twice
      {"a/b.txt", "a/c.txt", false},   // siblings
      {"a/bc/d", "a/b", false},        // a prefix of a component is no parent
      {"a/b", "a/bc/d", false},        //
      {"x/y/z/w.txt", "x/y", true},    // deep below
      {"x/y/z/w.txt", "q/x/y/z/w.txt", false},
  };
  for (const ConflictCase& c : cases) {
    NameConflicts inFlight;
    inFlight.Add(NameConflicts::PlaceOf(c.InFlight));
    EXPECT_EQ(inFlight.Conflicts(NameConflicts::PlaceOf(c.Candidate)), c.Conflicts)
        << c.InFlight << " in flight, " << c.Candidate;
    const NameConflicts::Place a = NameConflicts::PlaceOf(c.InFlight);
    const NameConflicts::Place b = NameConflicts::PlaceOf(c.Candidate);
    EXPECT_EQ(NameConflicts::DependOnEachOther(a, b), c.Conflicts)
        << c.InFlight << ", " << c.Candidate;
    EXPECT_EQ(NameConflicts::DependOnEachOther(b, a), c.Conflicts)
        << c.Candidate << ", " << c.InFlight;
    inFlight.Remove(NameConflicts::PlaceOf(c.InFlight));
    EXPECT_TRUE(inFlight.Empty());
    EXPECT_FALSE(inFlight.Conflicts(NameConflicts::PlaceOf(c.Candidate))) << c.Candidate;
  }
}

TEST(NameConflicts, NamesOfNoComponentsHoldNoPlace) {
  NameConflicts inFlight;
  for (const char* name : {"", "/", ".", "./", "//./"}) {
    const NameConflicts::Place place = NameConflicts::PlaceOf(name);
    EXPECT_TRUE(place.Empty()) << name;
    inFlight.Add(place);
    EXPECT_FALSE(inFlight.Conflicts(place)) << name;
  }
  EXPECT_TRUE(inFlight.Empty());
}

// The rule on the keys themselves, for the model below.
bool Below(const std::string& key, const std::string& above) {
  return key.size() > above.size() && key.compare(0, above.size(), above) == 0 &&
         key[above.size()] == '/';
}

// Many entries of a few thousand paths taken in and out in a random order, as a batch does,
// against the rule worked out on the paths: the table grows, keeps counts at 0 and is made anew
// on the way, and must answer alike throughout.
TEST(NameConflicts, AnswersAsTheRuleOnThePathsThroughGrowthAndChurn) {
  std::mt19937 random(7);
  std::vector<std::string> names;
  for (int d = 0; d < 40; ++d) {
    const std::string dir = "d" + std::to_string(d);
    names.push_back(dir + "/");
    for (int s = 0; s < 8; ++s) {
      const std::string sub = dir + "/s" + std::to_string(s);
      names.push_back(sub);  // a file of the name of a directory that others go below
      names.push_back(sub + "/");
      for (int f = 0; f < 40; ++f)
        names.push_back(sub + "/f" + std::to_string(f));
    }
  }
  NameConflicts inFlight;
  std::multiset<std::pair<std::string, bool>> model;  // key, directory entry
  std::vector<std::pair<std::string, NameConflicts::Place>> held;
  for (int step = 0; step < 40000; ++step) {
    const std::string& name = names[random() % names.size()];
    const NameConflicts::Place place = NameConflicts::PlaceOf(name);
    const std::string key = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    const bool directory = name.back() == '/';
    bool expected = false;
    for (const auto& [other, otherDirectory] : model) {
      expected = expected || other == key || (!otherDirectory && Below(key, other)) ||
                 (!directory && Below(other, key));
    }
    ASSERT_EQ(inFlight.Conflicts(place), expected) << "step " << step << ": " << name;
    // Up to some hundreds in flight at once, and at times none.
    const unsigned inShare = step % 5000 < 2500 ? 60 : 35;
    const bool takeIn = held.size() < 400 && (held.empty() || random() % 100 < inShare);
    if (takeIn) {
      inFlight.Add(place);
      model.emplace(key, directory);
      held.emplace_back(name, place);
    } else {
      const std::size_t which = random() % held.size();
      const std::string& gone = held[which].first;
      const bool goneDirectory = gone.back() == '/';
      const std::string goneKey = goneDirectory ? gone.substr(0, gone.size() - 1) : gone;
      model.erase(model.find({goneKey, goneDirectory}));
      inFlight.Remove(held[which].second);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(which));
    }
    ASSERT_EQ(inFlight.Empty(), held.empty()) << "step " << step;
  }
}

}  // namespace
}  // namespace archive
