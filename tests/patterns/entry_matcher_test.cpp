/*
 * Tests EntryMatches, which finds list entries in a page and reports each one's byte range, video
 * id and title. Hand-written tables fix where an id and a title end, that only LF splits an entry,
 * that markers are case sensitive, and that a piece missing from one entry is taken from the next
 * entry on the same line. One stress page checks that many unfinished openings on one line still
 * leave a later entry findable. Random invalid UTF-8 checks the shape and bounds of each match. A
 * last test compares every match with a PCRE2 backtracking engine, translating byte offsets to
 * UTF-16 units through ToUtf16's unitAt table.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "patterns/patterns.h"
#include "support/pcre2_oracle.h"

namespace {

using eplist::patterns::EntryMatch;
using eplist::patterns::EntryMatches;

// One ordinary entry of the mobile list page.
std::string Entry(std::string_view id, std::string_view title) {
  // The id is followed by "&amp;", so the matched id stops at the ampersand. The title is followed
  // by "</span>", so the match ends on that tag's '<'.
  return "<li class=\"item\"><a href=\"/play/c1.html?vid=" + std::string(id) +
         "&amp;t=2\"><img src=\"p.jpg\"/><span class=\"title\">" + std::string(title) + "</span></a></li>";
}

// One match as a case expects it. The text is the exact page slice from the match's begin to its
// end.
struct Expected {
  std::string text;  // the whole match
  std::string videoId;
  std::string title;
};

struct EntryCase {
  const char* name;
  std::string page;
  std::vector<Expected> expected;
};

// The count is asserted first, so the loop never indexes past either vector. The range checks run
// before substr, so a bad range fails the test rather than reading a wrong slice.
void ExpectMatches(std::string_view page, const std::vector<Expected>& expected) {
  const std::vector<EntryMatch> actual = EntryMatches(page);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE("match " + std::to_string(i));
    ASSERT_LT(actual[i].begin, actual[i].end);
    ASSERT_LE(actual[i].end, page.size());
    EXPECT_EQ(page.substr(actual[i].begin, actual[i].end - actual[i].begin), expected[i].text);
    EXPECT_EQ(actual[i].videoId, expected[i].videoId);
    EXPECT_EQ(actual[i].title, expected[i].title);
  }
}

// The exact opening marker. Hand-built cases start with it, so they share their opening with
// Entry.
const std::string kOpen = "<li class=\"item\">";

TEST(EntryMatches, AsciiTable) {
  const std::string a = Entry("a0011", "Episode 1");
  const std::string b = Entry("b0022", "Episode 2");
  const std::string c = Entry("c0033", "Episode 3");
  // Cuts an Entry just after the '<' of its "</span>". find gives that '<', and +1 keeps it, so
  // for title "Episode 1" the expected text ends in "Episode 1<".
  auto whole = [](const std::string& entry) { return entry.substr(0, entry.find("</span>") + 1); };
  // Cases list matches in page order. An entry that lacks its href or title marker does not fail
  // on its own: it runs on into the next entry on the same line, while an LF between them stops
  // this.
  const EntryCase cases[] = {
      {"no match", "<ul><li class=\"items\"><a href=\"?vid=1\">x</a></li></ul>", {}},
      {"three entries on one line",
       "<ul>" + a + b + c + "</ul>",
       {{whole(a), "a0011", "Episode 1"},
        {whole(b), "b0022", "Episode 2"},
        {whole(c), "c0033", "Episode 3"}}},
      {"three entries on three lines",
       a + "\n" + b + "\r\n" + c + "\n",
       {{whole(a), "a0011", "Episode 1"},
        {whole(b), "b0022", "Episode 2"},
        {whole(c), "c0033", "Episode 3"}}},
      {"trailer titles are plain data",
       Entry("t9", "Trailer: ep 2 (preview)"),
       {{whole(Entry("t9", "Trailer: ep 2 (preview)")), "t9", "Trailer: ep 2 (preview)"}}},
      {"LF after the opening splits the entry", kOpen + "\n<a href=\"?vid=a1\"><p class=\"title\">T</p>", {}},
      {"LF inside the title splits the entry", kOpen + "<a href=\"?vid=a1\"><p class=\"title\">T\n</p>", {}},
      {"lone CR does not split",
       kOpen + "\r<a href=\"?vid=a1\">\r<p class=\"title\">T\r</p>",
       {{kOpen + "\r<a href=\"?vid=a1\">\r<p class=\"title\">T\r<", "a1", "T\r"}}},
      {"entry without href runs into the next entry",
       kOpen + "<p>no link</p></li>" + b,
       {{kOpen + "<p>no link</p></li>" + whole(b), "b0022", "Episode 2"}}},
      {"entry without href does not run over a line end",
       kOpen + "<p>no link</p></li>\n" + b,
       {{whole(b), "b0022", "Episode 2"}}},
      {"entry without title marker takes the next entry's title",
       kOpen + "<a href=\"?vid=own1\"></a></li>" + b,
       {{kOpen + "<a href=\"?vid=own1\"></a></li>" + whole(b), "own1", "Episode 2"}}},
      {"id stops at ampersand, dash and quote",
       kOpen + "<a href=\"?vid=ab12&x=1\" \"title\">A<" + kOpen + "<a href=\"?vid=cd-e\" \"title\">B<" +
           kOpen + "<a href=\"?vid=ef_9\" \"title\">C<",
       {{kOpen + "<a href=\"?vid=ab12&x=1\" \"title\">A<", "ab12", "A"},
        {kOpen + "<a href=\"?vid=cd-e\" \"title\">B<", "cd", "B"},
        {kOpen + "<a href=\"?vid=ef_9\" \"title\">C<", "ef_9", "C"}}},
      {"vid= without a word character is passed over",
       kOpen + "<a href=\"?vid=&vid=-vid= vid=X7\">\"title\">T<",
       {{kOpen + "<a href=\"?vid=&vid=-vid= vid=X7\">\"title\">T<", "X7", "T"}}},
      {"vid= before the href= does not count",
       kOpen + "vid=early <a href=\"?vid=late\">\"title\">T<",
       {{kOpen + "vid=early <a href=\"?vid=late\">\"title\">T<", "late", "T"}}},
      {"upper case markers do not count", kOpen + "<a HREF=\"?VID=up1\">\"title\">T<", {}},
      {"upper case markers are passed over",
       kOpen + "<a HREF=\"?VID=up1\" href=\"?vid=lo2\">\"title\">T<",
       {{kOpen + "<a HREF=\"?VID=up1\" href=\"?vid=lo2\">\"title\">T<", "lo2", "T"}}},
      {"marker without its angle bracket", kOpen + "<a href=\"?vid=a1\">\"TITLE\">T<", {}},
      {"title ends at the first angle bracket",
       kOpen + "<a href=\"?vid=a1\">\"title\">a<b>c</b>",
       {{kOpen + "<a href=\"?vid=a1\">\"title\">a<", "a1", "a"}}},
      {"empty title",
       kOpen + "<a href=\"?vid=a1\">\"title\"></span>",
       {{kOpen + "<a href=\"?vid=a1\">\"title\"><", "a1", ""}}},
      {"marker with no angle bracket after it on its line", kOpen + "<a href=\"?vid=a1\">\"title\">T\n<", {}},
      {"second entry after a match on the same line after a failed one",
       kOpen + "x\n" + a + kOpen + "<a href=\"?vid=q\">\"title\">Q<",
       {{whole(a), "a0011", "Episode 1"}, {kOpen + "<a href=\"?vid=q\">\"title\">Q<", "q", "Q"}}},
      {"near-miss opening", "<li class=\"ite\"><a href=\"?vid=a1\">\"title\">T<", {}},
  };
  // SCOPED_TRACE adds the case name to any failure reported inside ExpectMatches.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectMatches(c.page, c.expected);
  }
}

// Per these cases, an id may hold multi-byte BMP letters but ends at the four-byte nonBmp letter,
// and neither nel nor lineSeparator splits an entry the way LF does.
TEST(EntryMatches, NonAsciiTable) {
  // 中文12 / 第一集: letters of the BMP are word characters, U+20000 lies beyond it.
  const std::string han = "\xE4\xB8\xAD\xE6\x96\x87";
  const std::string title = "\xE7\xAC\xAC\xE4\xB8\x80\xE9\x9B\x86";
  const std::string preview = "\xE9\xA2\x84\xE5\x91\x8A";  // 预告
  const std::string nonBmp = "\xF0\xA0\x80\x80";
  const std::string nel = "\xC2\x85";
  const std::string lineSeparator = "\xE2\x80\xA8";
  const EntryCase cases[] = {
      {"Chinese id and title",
       kOpen + "<a href=\"?vid=" + han + "12\">\"title\">" + title + "<",
       {{kOpen + "<a href=\"?vid=" + han + "12\">\"title\">" + title + "<", han + "12", title}}},
      {"trailer marker in the title",
       kOpen + "<a href=\"?vid=k1\">\"title\">" + preview + " 1<",
       {{kOpen + "<a href=\"?vid=k1\">\"title\">" + preview + " 1<", "k1", preview + " 1"}}},
      {"a letter beyond the BMP ends the id",
       kOpen + "<a href=\"?vid=ab" + nonBmp + "cd\">\"title\">T<",
       {{kOpen + "<a href=\"?vid=ab" + nonBmp + "cd\">\"title\">T<", "ab", "T"}}},
      {"a vid= followed by a letter beyond the BMP is passed over",
       kOpen + "<a href=\"?vid=" + nonBmp + "&vid=" + han + "\">\"title\">T<",
       {{kOpen + "<a href=\"?vid=" + nonBmp + "&vid=" + han + "\">\"title\">T<", han, "T"}}},
      {"NEL and LINE SEPARATOR do not split",
       kOpen + nel + "<a href=\"?vid=z\">" + lineSeparator + "\"title\">T" + nel + "<",
       {{kOpen + nel + "<a href=\"?vid=z\">" + lineSeparator + "\"title\">T" + nel + "<", "z", "T" + nel}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectMatches(c.page, c.expected);
  }
}

// All 20000 openings sit on one line before the single LF. The only match must be the appended
// entry, which begins exactly last.size() bytes before the end of the page.
TEST(EntryMatches, HostileLinesStayCorrect) {
  // Many openings that each find a link and an id but never a title marker, all on one line.
  std::string page;
  for (int i = 0; i < 20000; ++i) page += kOpen + "<a href=\"?vid=v" + std::to_string(i) + "\">x</a></li>";
  const std::string last = Entry("end1", "Last");
  page += "\n" + last;
  const std::vector<EntryMatch> matches = EntryMatches(page);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].begin, page.size() - last.size());
  EXPECT_EQ(matches[0].videoId, "end1");
  EXPECT_EQ(matches[0].title, "Last");
}

// Pieces mix whole markers with stray lead bytes, cut sequences and continuation bytes. The seed
// is fixed, so a failing page comes back on every run.
TEST(EntryMatches, InvalidUtf8StaysInBounds) {
  // Pages are decoded before matching, but no byte sequence may make the matcher misbehave.
  const std::string_view pieces[] = {"<li class=\"item\"", "href=", "vid=", "\"title\">", "<", "a", "\xF0",
                                     "\xE4\xB8",           "\xC2",  "\x80", "\xFF",       "\n"};
  std::mt19937 random(99);
  for (int i = 0; i < 5000; ++i) {
    std::string page;
    // From 0 to 39 pieces, so empty pages are tested too.
    const int count = static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k) page += pieces[random() % std::size(pieces)];
    std::size_t previousEnd = 0;
    for (const EntryMatch& m : EntryMatches(page)) {
      // Matches come in page order and never overlap; each must begin at the opening, end on a
      // '<', hold no LF and carry a non-empty id.
      ASSERT_LE(previousEnd, m.begin);
      ASSERT_LT(m.begin, m.end);
      ASSERT_LE(m.end, page.size());
      EXPECT_TRUE(page.substr(m.begin).starts_with("<li class=\"item\""));
      EXPECT_EQ(page[m.end - 1], '<');
      EXPECT_EQ(page.substr(m.begin, m.end - m.begin).find('\n'), std::string::npos);
      EXPECT_FALSE(m.videoId.empty());
      previousEnd = m.end;
    }
  }
}

// ---- Differential test against a backtracking engine that judges UTF-16 code units ----

using eplist::oracle::ToUtf16;

// A match measured in UTF-16 units, so both engines can be compared. The defaulted == lets
// ASSERT_EQ compare whole vectors.
struct UnitMatch {
  std::size_t begin, end;
  std::u16string videoId, title;
  bool operator==(const UnitMatch&) const = default;
};

// gtest prints mismatched vectors with this. Units are written as numbers so the output stays
// readable.
std::ostream& operator<<(std::ostream& out, const UnitMatch& m) {
  out << "[" << m.begin << "," << m.end << ") id:";
  for (char16_t u : m.videoId) out << ' ' << static_cast<unsigned>(u);
  out << " title:";
  for (char16_t u : m.title) out << ' ' << static_cast<unsigned>(u);
  return out;
}

// The entry pattern with \w spelled out from text::IsWordChar over the BMP, compiled without
// UTF so every UTF-16 unit is one character and surrogate halves are never word characters.
class ReferenceEntries {
 public:
  // AllMatches gives nullopt when the engine hits a limit. Throwing then fails the test instead of
  // comparing against a cut-short list. Offsets come in pairs: g[0..1] the whole match, g[2..3]
  // the id group, g[4..5] the title group, all in UTF-16 units.
  std::vector<UnitMatch> Run(const std::u16string& page) {
    const auto matches = eplist::oracle::AllMatches(regex_, page);
    if (!matches) throw std::runtime_error("reference engine ran out of its budget");
    std::vector<UnitMatch> out;
    for (const std::vector<std::size_t>& g : *matches) {
      out.push_back({g[0], g[1], page.substr(g[2], g[3] - g[2]), page.substr(g[4], g[5] - g[4])});
    }
    return out;
  }

 private:
  // Match and depth limits of 100 million, high enough that only a runaway search reaches them.
  eplist::oracle::Regex<char16_t> regex_{eplist::oracle::EntryPattern(),
                                         {.matchLimit = 100'000'000, .depthLimit = 100'000'000}};
};

// Runs the matcher on the bytes and maps each offset through unitAt. unitAt has one extra entry,
// so an end offset equal to page.size() maps too. ToUtf16 throws on invalid UTF-8, so every page
// built here must be valid; every fragment is a whole sequence.
std::vector<UnitMatch> Converted(std::string_view page) {
  const eplist::oracle::Utf16Text units = ToUtf16(page);
  std::vector<UnitMatch> out;
  for (const EntryMatch& m : EntryMatches(page)) {
    out.push_back(
        {units.unitAt[m.begin], units.unitAt[m.end], ToUtf16(m.videoId).units, ToUtf16(m.title).units});
  }
  return out;
}

// Fragments that build entries, pieces of entries and near misses.
constexpr std::string_view kFragments[] = {
    "<li class=\"item\"",
    "<li class=\"item\"",
    "<li class=\"ite",
    "href=",
    "href=",
    "HREF=",
    "vid=",
    "vid=",
    "VID=",
    "a",
    "Z",
    "7",
    "_",
    "\xE4\xB8\xAD",
    "\xF0\xA0\x80\x80",
    "&",
    "-",
    "\"",
    "\"title\">",
    "\"title\">",
    "\"title\"",
    "<",
    "<",
    "\n",
    "\r",
    " ",
    "\xE9\xA2\x84\xE5\x91\x8A",
    "\xC2\x85",
    "\xE2\x80\xA8",
    "=",
    ">",
    "\xC3\xA9",
    "title",
};

// The pieces of one entry in order, each left out or preceded by noise now and then.
std::string RandomEntry(std::mt19937& random) {
  // The markers of one entry in order. The two empty strings mark where random id and title text
  // goes.
  const std::string_view pieces[] = {"<li class=\"item\"", "href=", "vid=", "", "\"title\">", "", "<"};
  std::string out;
  for (std::string_view piece : pieces) {
    while (random() % 4 == 0) out += kFragments[random() % std::size(kFragments)];
    // 0 to 3 fragments taken from indexes 9 to 15: four ASCII word characters, the two multi-byte
    // fragments and "&". The "&" can end an id early.
    if (piece.empty()) {  // an id or a title
      const int length = static_cast<int>(random() % 4);
      for (int k = 0; k < length; ++k) out += kFragments[9 + random() % 7];
    } else if (random() % 8 != 0) {
      // Each marker is kept 7 times in 8, so some entries lack a piece and must either fail or
      // borrow from the next one.
      out += piece;
    }
  }
  return out;
}

// Half the pages are 0 to 59 loose fragments, which mostly yield no match. The other half chain 1
// to 5 random entries, which often yield one or more.
std::string RandomPage(std::mt19937& random) {
  std::string page;
  if (random() % 2 == 0) {
    const int count = static_cast<int>(random() % 60);
    for (int k = 0; k < count; ++k) page += kFragments[random() % std::size(kFragments)];
  } else {
    const int count = 1 + static_cast<int>(random() % 5);
    for (int k = 0; k < count; ++k) page += RandomEntry(random);
  }
  return page;
}

// The seed is fixed, and a failing ASSERT prints the page that produced it.
TEST(EntryMatches, AgreesWithBacktrackingEngine) {
  ReferenceEntries reference;
  std::mt19937 random(7041);
  int pagesWithMatches = 0;
  int pagesWithSeveral = 0;
  for (int i = 0; i < 30000; ++i) {
    const std::string page = RandomPage(random);
    const std::vector<UnitMatch> expected = reference.Run(ToUtf16(page).units);
    ASSERT_EQ(Converted(page), expected) << "page: " << page;
    pagesWithMatches += !expected.empty();
    pagesWithSeveral += expected.size() > 1;
  }
  // The generator must reach the interesting side, not only pages without entries.
  EXPECT_GT(pagesWithMatches, 3000);
  EXPECT_GT(pagesWithSeveral, 300);
}

}  // namespace
