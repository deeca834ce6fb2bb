#define PCRE2_CODE_UNIT_WIDTH 16
#include <gtest/gtest.h>
#include <pcre2.h>

#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "patterns/patterns.h"
#include "text/text.h"

namespace {

using eplist::patterns::EntryMatch;
using eplist::patterns::EntryMatches;

// One ordinary entry of the mobile list page.
std::string Entry(std::string_view id, std::string_view title) {
  return "<li class=\"item\"><a href=\"/play/c1.html?vid=" + std::string(id) +
         "&amp;t=2\"><img src=\"p.jpg\"/><span class=\"title\">" + std::string(title) + "</span></a></li>";
}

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

const std::string kOpen = "<li class=\"item\">";

TEST(EntryMatches, AsciiTable) {
  const std::string a = Entry("a0011", "Episode 1");
  const std::string b = Entry("b0022", "Episode 2");
  const std::string c = Entry("c0033", "Episode 3");
  auto whole = [](const std::string& entry) { return entry.substr(0, entry.find("</span>") + 1); };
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectMatches(c.page, c.expected);
  }
}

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

TEST(EntryMatches, InvalidUtf8StaysInBounds) {
  // Pages are decoded before matching, but no byte sequence may make the matcher misbehave.
  const std::string_view pieces[] = {"<li class=\"item\"", "href=", "vid=", "\"title\">", "<", "a", "\xF0",
                                     "\xE4\xB8",           "\xC2",  "\x80", "\xFF",       "\n"};
  std::mt19937 random(99);
  for (int i = 0; i < 5000; ++i) {
    std::string page;
    const int count = static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k) page += pieces[random() % std::size(pieces)];
    std::size_t previousEnd = 0;
    for (const EntryMatch& m : EntryMatches(page)) {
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

struct Utf16Page {
  std::u16string units;
  std::vector<std::size_t> unitAt;  // UTF-8 byte offset -> UTF-16 unit offset
};

// Independent of the code under test on purpose.
Utf16Page ToUtf16(std::string_view utf8) {
  Utf16Page out;
  out.unitAt.assign(utf8.size() + 1, 0);
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    for (int k = 0; k < length; ++k) out.unitAt[i + k] = out.units.size();
    if (cp > 0xFFFF) {
      out.units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out.units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out.units += static_cast<char16_t>(cp);
    }
    i += length;
  }
  out.unitAt[utf8.size()] = out.units.size();
  return out;
}

std::u16string Ascii16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct CompileContextFree {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

struct UnitMatch {
  std::size_t begin, end;
  std::u16string videoId, title;
  bool operator==(const UnitMatch&) const = default;
};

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
  ReferenceEntries() {
    std::string wordClass = "[";
    for (char32_t cp = 0; cp <= 0xFFFF; ++cp) {
      if (!eplist::text::IsWordChar(cp)) continue;
      char32_t last = cp;
      while (last < 0xFFFF && eplist::text::IsWordChar(last + 1)) ++last;
      char range[40];
      std::snprintf(range, sizeof range, "\\x{%X}-\\x{%X}", static_cast<unsigned>(cp),
                    static_cast<unsigned>(last));
      wordClass += range;
      cp = last;
    }
    wordClass += "]";
    const std::u16string pattern =
        Ascii16("<li class=\"item\".*?href=.*?vid=(" + wordClass + "+).*?\"title\">(.*?)<");

    std::unique_ptr<pcre2_compile_context, CompileContextFree> compileContext(
        pcre2_compile_context_create(nullptr));
    pcre2_set_newline(compileContext.get(), PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error,
                              &offset, compileContext.get()));
    if (!code_) throw std::runtime_error("reference pattern does not compile: " + std::to_string(error));
    data_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    context_.reset(pcre2_match_context_create(nullptr));
    pcre2_set_match_limit(context_.get(), 100'000'000);
    pcre2_set_depth_limit(context_.get(), 100'000'000);
  }

  std::vector<UnitMatch> Run(const std::u16string& page) {
    std::vector<UnitMatch> out;
    PCRE2_SIZE start = 0;
    const auto subject = reinterpret_cast<PCRE2_SPTR>(page.data());
    for (;;) {
      const int rc = pcre2_match(code_.get(), subject, page.size(), start, 0, data_.get(), context_.get());
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) throw std::runtime_error("reference engine failed: " + std::to_string(rc));
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_.get());
      out.push_back({ov[0], ov[1], page.substr(ov[2], ov[3] - ov[2]), page.substr(ov[4], ov[5] - ov[4])});
      if (ov[1] == ov[0]) throw std::runtime_error("unexpected empty match");
      start = ov[1];
    }
    return out;
  }

 private:
  std::unique_ptr<pcre2_code, CodeFree> code_;
  std::unique_ptr<pcre2_match_data, MatchDataFree> data_;
  std::unique_ptr<pcre2_match_context, MatchContextFree> context_;
};

std::vector<UnitMatch> Converted(std::string_view page) {
  const Utf16Page units = ToUtf16(page);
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
  const std::string_view pieces[] = {"<li class=\"item\"", "href=", "vid=", "", "\"title\">", "", "<"};
  std::string out;
  for (std::string_view piece : pieces) {
    while (random() % 4 == 0) out += kFragments[random() % std::size(kFragments)];
    if (piece.empty()) {  // an id or a title
      const int length = static_cast<int>(random() % 4);
      for (int k = 0; k < length; ++k) out += kFragments[9 + random() % 7];
    } else if (random() % 8 != 0) {
      out += piece;
    }
  }
  return out;
}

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
