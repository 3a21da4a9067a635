#include "archive/names/NamePage.h"

#include <atomic>
#include <string_view>
#include <vector>

namespace archive {

namespace {

static_assert(static_cast<std::size_t>(NameEncoding::Cp1251) < 16, "a tally for every page");

enum class Script : std::uint8_t {
  None,
  Ascii,
  Latin,
  Greek,
  Cyrillic,
  Han,
  Kana,
  HalfKana,
  Hangul
};
enum class Kind : std::uint8_t { Letter, Neutral, Sign, Graphic };
enum class Case : std::uint8_t { None, Upper, Lower };

struct CharacterClass {
  Kind What = Kind::Sign;
  Script Writing = Script::None;
  Case LetterCase = Case::None;
};

constexpr CharacterClass Letter(Script script, Case letterCase = Case::None) {
  return {Kind::Letter, script, letterCase};
}

// Latin Extended-A pairs its letters upper case first, lower case second, with the pairs shifted
// by one between U+0139 and U+0148 and from U+0179 on.
Case LatinExtendedACase(char32_t c) {
  if (c == 0x0138 || c == 0x0149 || c == 0x017F) return Case::Lower;
  if (c == 0x0178) return Case::Upper;
  const bool shifted = (c >= 0x0139 && c <= 0x0148) || c >= 0x0179;
  return ((c & 1) != 0) == shifted ? Case::Upper : Case::Lower;
}

CharacterClass Classify(char32_t c) {
  if (c < 0x80) {
    if (c >= 'A' && c <= 'Z') return Letter(Script::Ascii, Case::Upper);
    if (c >= 'a' && c <= 'z') return Letter(Script::Ascii, Case::Lower);
    return {Kind::Neutral};
  }
  if (c == 0xDF) return Letter(Script::Latin);  // ß, which stands among capitals too ("GRÜßE")
  if (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7)
    return Letter(Script::Latin, c <= 0xDE ? Case::Upper : Case::Lower);
  if (c >= 0x0100 && c <= 0x017F) return Letter(Script::Latin, LatinExtendedACase(c));
  if (c >= 0x0180 && c <= 0x024F && c != 0x0192) return Letter(Script::Latin);
  if (c == 0x0386 || (c >= 0x0388 && c <= 0x03AB)) return Letter(Script::Greek, Case::Upper);
  if (c >= 0x03AC && c <= 0x03CE) return Letter(Script::Greek, Case::Lower);
  if (c >= 0x0400 && c <= 0x042F) return Letter(Script::Cyrillic, Case::Upper);
  if (c >= 0x0430 && c <= 0x045F) return Letter(Script::Cyrillic, Case::Lower);
  if (c >= 0x0460 && c <= 0x04FF) return Letter(Script::Cyrillic);
  // Dashes, quotes, bullets and the ellipsis; the ideographic space and CJK punctuation; the
  // full-width forms of ASCII.
  if ((c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E)) return {Kind::Neutral};
  if (c == 0x3005 || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
      (c >= 0xF900 && c <= 0xFAFF)) {
    return Letter(Script::Han);
  }
  if ((c >= 0x3040 && c <= 0x30FA) || c == 0x30FC) return Letter(Script::Kana);
  if ((c >= 0x3000 && c <= 0x303F) || c == 0x30FB || (c >= 0xFF01 && c <= 0xFF64))
    return {Kind::Neutral};
  if (c >= 0xFF65 && c <= 0xFF9F) return Letter(Script::HalfKana);
  if ((c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7A3)) return Letter(Script::Hangul);
  // Arrows, mathematical and technical signs, box drawing, blocks and geometric shapes: what code
  // page 437 makes of the letters of other pages.
  if ((c >= 0x2190 && c <= 0x23FF) || (c >= 0x2500 && c <= 0x25FF)) return {Kind::Graphic};
  return {Kind::Sign};
}

bool IsLatinFamily(Script s) {
  return s == Script::Ascii || s == Script::Latin;
}

bool IsEastAsian(Script s) {
  return s == Script::Han || s == Script::Kana || s == Script::HalfKana || s == Script::Hangul;
}

// Penalty for two letters side by side: none within a script, between ASCII and accented Latin
// letters, between ASCII and East Asian ones (names like "Windows安装说明") and between kanji
// and kana; some between hanja and hangul; much for the rest, which no writing mixes in a word.
int MixPenalty(Script a, Script b) {
  if (a == b || (IsLatinFamily(a) && IsLatinFamily(b))) return 0;
  if ((a == Script::Ascii && IsEastAsian(b)) || (b == Script::Ascii && IsEastAsian(a))) return 0;
  const auto pair = [a, b](Script x, Script y) { return (a == x && b == y) || (a == y && b == x); };
  if (pair(Script::Han, Script::Kana) || pair(Script::Kana, Script::HalfKana)) return 0;
  if (pair(Script::Han, Script::Hangul)) return 1;
  return 3;
}

bool IsGreekAccented(char32_t c) {
  return c == 0x0386 || (c >= 0x0388 && c <= 0x038A) || c == 0x038C ||
         (c >= 0x038E && c <= 0x0390) || (c >= 0x03AC && c <= 0x03B0) ||
         (c >= 0x03CC && c <= 0x03CE);
}

constexpr char32_t FinalSigma = 0x03C2;

bool IsHardOrSoftSign(char32_t c) {
  return (c >= 0x042A && c <= 0x042C) || (c >= 0x044A && c <= 0x044C);  // Ъ Ы Ь ъ ы ь
}

// The vowels of Greek (with and without accents) and of Russian and its neighbours, for the
// words that no language of those scripts writes: three letters or more without a vowel, four
// consonants in a row.
bool IsVowel(char32_t c) {
  static constexpr std::u32string_view Vowels =
      U"αεηιουωάέήίόύώϊϋΐΰΑΕΗΙΟΥΩΆΈΉΊΌΎΏΪΫ"
      U"аеёиоуыэюяАЕЁИОУЫЭЮЯіїєІЇЄўЎ";
  return Vowels.find(c) != std::u32string_view::npos;
}

// The penalties of one word (a run of letters) that only whole words show.
int WordPenalty(const std::vector<PageCharacter>& characters,
                const std::vector<CharacterClass>& classes, std::size_t begin, std::size_t end) {
  int penalty = 0;
  int greekAccents = 0;
  int accentedRun = 0;
  int vowels = 0;
  int consonantRun = 0;
  int alphabetLetters = 0;  // Greek and Cyrillic ones
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = characters[i].CodePoint;
    const CharacterClass& now = classes[i];
    // Latin words hold an accented letter here and there, two at most in a row ("ação").
    accentedRun = now.Writing == Script::Latin ? accentedRun + 1 : 0;
    if (accentedRun > 2) penalty += 2;
    if (now.Writing == Script::Greek && IsGreekAccented(c) && ++greekAccents > 1) penalty += 2;
    if (c == FinalSigma && i + 1 < end) penalty += 3;
    if (i == begin && IsHardOrSoftSign(c)) penalty += 2;
    if (now.Writing == Script::Greek || now.Writing == Script::Cyrillic) {
      ++alphabetLetters;
      if (IsVowel(c)) {
        ++vowels;
        consonantRun = 0;
      } else if (++consonantRun == 4) {
        penalty += 2;
      }
    } else {
      consonantRun = 0;
    }
    // A lone ideograph or syllable against Latin letters ("GR壯E", "汁votopis") is mostly a Latin
    // word whose accented letter took the next letter as its trail byte.
    const bool eastAsianBefore = i > begin && IsEastAsian(classes[i - 1].Writing);
    const bool eastAsianAfter = i + 1 < end && IsEastAsian(classes[i + 1].Writing);
    const bool asciiBefore = i > begin && classes[i - 1].Writing == Script::Ascii;
    const bool asciiAfter = i + 1 < end && classes[i + 1].Writing == Script::Ascii;
    if (IsEastAsian(now.Writing) && !eastAsianBefore && !eastAsianAfter &&
        (asciiBefore || asciiAfter)) {
      penalty += 2;
    }
    if (i == begin) continue;
    const CharacterClass& before = classes[i - 1];
    penalty += MixPenalty(before.Writing, now.Writing);
    // Lower case, then upper case: camel case in ASCII, nonsense where a letter is not ASCII.
    if (before.LetterCase == Case::Lower && now.LetterCase == Case::Upper &&
        (before.Writing != Script::Ascii || now.Writing != Script::Ascii)) {
      penalty += 2;
    }
  }
  if (alphabetLetters >= 3 && vowels == 0) penalty += 2;
  return penalty;
}

NameReadingScore ScoreCharacters(const std::vector<PageCharacter>& characters) {
  NameReadingScore score;
  std::vector<CharacterClass> classes(characters.size());
  for (std::size_t i = 0; i < characters.size(); ++i)
    classes[i] = Classify(characters[i].CodePoint);
  for (std::size_t i = 0; i < characters.size();) {
    const CharacterClass& cls = classes[i];
    if (cls.What != Kind::Letter) {
      if (cls.What == Kind::Sign) score.Penalty += 1;
      if (cls.What == Kind::Graphic) score.Penalty += 3;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < characters.size() && classes[end].What == Kind::Letter)
      ++end;
    for (std::size_t k = i; k < end; ++k) {
      const PageCharacter& c = characters[k];
      if (c.Bytes == 2) {
        score.Points += c.Weight;  // as common as the page's row says
      } else if (c.CodePoint >= 0x80 && classes[k].Writing != Script::HalfKana && end - i > 1) {
        score.Points += 2;  // a letter in a word; one standing alone tells little
      }
    }
    score.Penalty += WordPenalty(characters, classes, i, end);
    i = end;
  }
  score.Penalty *= 2;  // on the scale of the points
  return score;
}

std::atomic<int> Forced{-1};

}  // namespace

NameReadingScore ScoreNameReading(NameEncoding encoding, std::span<const std::uint8_t> name) {
  thread_local std::vector<PageCharacter> characters;
  if (!ReadInPage(encoding, name, characters)) {
    NameReadingScore unreadable;
    unreadable.Unreadable = true;
    return unreadable;
  }
  return ScoreCharacters(characters);
}

void NamePageVote::Add(std::span<const std::uint8_t> name) {
  if (Names >= MaxNames || Bytes + name.size() > MaxBytes) return;
  ++Names;
  Bytes += name.size();
  for (const CodePageRow& row : CodePages()) {
    if (!row.Detected && row.Encoding != NameEncoding::Cp437) continue;
    const NameReadingScore score = ScoreNameReading(row.Encoding, name);
    Tally& tally = Tallies[static_cast<std::size_t>(row.Encoding)];
    tally.Points += score.Points;
    tally.Penalty += score.Penalty;
    tally.Unreadable += score.Unreadable ? 1 : 0;
  }
}

NameEncoding NamePageVote::Decide() const {
  const Tally& dos = Tallies[static_cast<std::size_t>(NameEncoding::Cp437)];
  if (Names == 0 || dos.Penalty == 0) return NameEncoding::Cp437;
  // Another page must read the names as text (more for it than against it) and better than code
  // page 437 by four points at least: one common ideograph, or an accented letter in a word
  // where code page 437 shows a sign.
  constexpr long MinimumLead = 4;
  NameEncoding best = NameEncoding::Cp437;
  long bestTotal = dos.Points - dos.Penalty;
  // Ties go to the earlier row: the double-byte pages before the single-byte ones (a reading as
  // common ideographs is rarely a coincidence), Korean before Chinese, whose pages read the same
  // bytes as common characters, GBK before Big5, Russian before Greek.
  for (const CodePageRow& row : CodePages()) {
    const Tally& tally = Tallies[static_cast<std::size_t>(row.Encoding)];
    const long total = tally.Points - tally.Penalty;
    if (row.Detected && tally.Unreadable == 0 && total > 0 &&
        total >= bestTotal + (best == NameEncoding::Cp437 ? MinimumLead : 1)) {
      best = row.Encoding;
      bestTotal = total;
    }
  }
  return best;
}

void ForceNameEncoding(std::optional<NameEncoding> encoding) {
  Forced.store(encoding ? static_cast<int>(*encoding) : -1, std::memory_order_relaxed);
}

std::optional<NameEncoding> ForcedNameEncoding() {
  const int value = Forced.load(std::memory_order_relaxed);
  if (value < 0) return std::nullopt;
  return static_cast<NameEncoding>(value);
}

}  // namespace archive
