/*
 * Checks the reader and the structures behind it. A table of dialect cases is parsed as an object
 * or array root, and each result is compared through Shape with a compact expected form or
 * required to throw JsonError. Further tests check the depth limit, the line, position and path in
 * error messages, and that messages stay short on huge input. They also cover member order under
 * duplicates, the member index under hash-colliding names, scalar roots through
 * internal::ParseAny, and deep trees that are written and torn down without recursion.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/json.h"
#include "json/member_index.h"
#include "json/reader_internal.h"
#include "shape.h"
#include "support/colliding_keys.h"

namespace eplist::json {
namespace {

using testing::Shape;

// Picks ParseObject or ParseArray; a root of the other kind is rejected, not converted.
enum class Root { Object, Array };

// The shape uses Shape's notation: floats carry "f:", members without a value show as undefined,
// and quotes, backslashes and control bytes appear as \x escapes.
struct DialectCase {
  const char* name;
  std::string text;
  Root root;
  const char* shape;  // nullptr: the text is malformed
};

Document Parse(const DialectCase& c) {
  return c.root == Root::Object ? ParseObject(c.text) : ParseArray(c.text);
}

// The static local is built once on the first call and handed out by reference, so the 400-digit
// texts are not rebuilt per use.
const std::vector<DialectCase>& DialectCases() {
  static const std::vector<DialectCase> cases = {
      // Roots and the text around them.
      {"empty object", "{}", Root::Object, "{}"},
      {"empty array", "[]", Root::Array, "[]"},
      {"white space around", " \t\r\n{ \t\r\n} \r\n", Root::Object, "{}"},
      {"empty text", "", Root::Object, nullptr},
      {"blank text", " \r\n\t ", Root::Array, nullptr},
      {"only a comment", "/* nothing */", Root::Object, nullptr},
      {"semicolon after the root", "{\"a\":1};", Root::Object, nullptr},
      {"semicolon after an array root", "[1] ;", Root::Array, nullptr},
      {"second root", "{} {}", Root::Object, nullptr},
      {"trailing word", "[] x", Root::Array, nullptr},
      {"array where an object is wanted", "[]", Root::Object, nullptr},
      {"object where an array is wanted", "{}", Root::Array, nullptr},
      {"scalar root for an object", "1", Root::Object, nullptr},
      {"string root for an array", "\"s\"", Root::Array, nullptr},
      {"null root", "null", Root::Object, nullptr},
      {"byte-order mark is not white space", "\xEF\xBB\xBF{}", Root::Object, nullptr},

      // Comments wherever white space may stand.
      {"comments in every position",
       "/*0*/{/*1*/\"a\"/*2*/:/*3*/1/*4*/,//5\n\"b\"//6\n:[/*7*/2/*8*/,/*9*/3//10\r\n]/*11*/}//12",
       Root::Object, "{\"a\":1,\"b\":[2,3]}"},
      {"line comment at the end without a line break", "[1]// end", Root::Array, "[1]"},
      {"block comment right after the root", "{\"a\":\"b\"}/**/", Root::Object, "{\"a\":\"b\"}"},
      {"block comment with stars and slashes", "[/* a * b / c **/1]", Root::Array, "[1]"},
      {"comment openers inside a string", "[\"//x /* y */\"]", Root::Array, "[\"//x /* y */\"]"},
      {"line comment ended by CR", "[1//x\r,2]", Root::Array, "[1,2]"},
      {"unterminated block comment", "{} /* open", Root::Object, nullptr},
      {"unterminated block comment inside", "[1 /* ]", Root::Array, nullptr},
      {"lone slash after the root", "{}/", Root::Object, nullptr},
      {"slash then a block comment then a slash", "{}/**//", Root::Object, nullptr},
      {"slash followed by another character", "[1 /x]", Root::Array, nullptr},

      // Members without a value.
      {"member without a value followed by another", "{\"a\":,\"b\":1}", Root::Object,
       "{\"a\":undefined,\"b\":1}"},
      {"member without a value, spaces and comment", "{\"a\" : /*x*/ , \"b\":1}", Root::Object,
       "{\"a\":undefined,\"b\":1}"},
      {"two members without a value", "{\"a\":,\"b\":,\"c\":null}", Root::Object,
       "{\"a\":undefined,\"b\":undefined,\"c\":null}"},
      {"member without a value, last", "{\"a\":}", Root::Object, nullptr},
      {"member without a value before the brace", "{\"b\":1,\"a\":,}", Root::Object, nullptr},
      {"member without a value at the end", "{\"a\":", Root::Object, nullptr},
      {"array element without a value", "[1,,2]", Root::Array, nullptr},
      {"array starting with a comma", "[,1]", Root::Array, nullptr},
      {"array trailing comma", "[1,]", Root::Array, nullptr},
      {"object trailing comma", "{\"a\":1,}", Root::Object, nullptr},
      {"object leading comma", "{,\"a\":1}", Root::Object, nullptr},

      // Duplicates: the later value, at the earlier place.
      {"duplicate member", "{\"a\":1,\"b\":2,\"a\":[3]}", Root::Object, "{\"a\":[3],\"b\":2}"},
      {"names are case-sensitive", "{\"a\":1,\"A\":2}", Root::Object, "{\"a\":1,\"A\":2}"},

      // Numbers.
      {"big integers kept exactly", "[123456789012345678901234567890,-98765432109876543210]", Root::Array,
       "[123456789012345678901234567890,-98765432109876543210]"},
      {"64-bit limits", "[9223372036854775807,-9223372036854775808,18446744073709551616]", Root::Array,
       "[9223372036854775807,-9223372036854775808,18446744073709551616]"},
      {"minus zero integer is zero", "[-0,0]", Root::Array, "[0,0]"},
      {"fraction or exponent makes a float", "[1.0,1e2,-0.5,1E-2,0e0,2.5e+1]", Root::Array,
       "[f:1,f:100,f:-0.5,f:0.01,f:0,f:25]"},
      {"float below the double range is zero", "[1e-400,-1e-400]", Root::Array, "[f:0,f:-0]"},
      {"float beyond the double range", "[1e400]", Root::Array, nullptr},
      {"float beyond the double range by digits", "[1" + std::string(400, '0') + ".5]", Root::Array, nullptr},
      {"small float with many digits", "[0." + std::string(400, '0') + "1e300]", Root::Array, "[f:1e-101]"},
      {"leading zero", "[01]", Root::Array, nullptr},
      {"point without digits", "[1.]", Root::Array, nullptr},
      {"no integer part", "[.5]", Root::Array, nullptr},
      {"plus sign", "[+1]", Root::Array, nullptr},
      {"exponent without digits", "[1e]", Root::Array, nullptr},
      {"lone minus", "[-]", Root::Array, nullptr},
      {"NaN", "[NaN]", Root::Array, nullptr},
      {"Infinity", "[-Infinity]", Root::Array, nullptr},
      {"hexadecimal", "[0x1]", Root::Array, nullptr},

      // Literals.
      {"literals", "[true,false,null]", Root::Array, "[true,false,null]"},
      {"capitalised literal", "[True]", Root::Array, nullptr},
      {"cut literal", "[tru]", Root::Array, nullptr},
      {"literal with a tail", "[nullx]", Root::Array, nullptr},

      // Strings.
      {"escapes", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00e9\\u4e2d\"]", Root::Array,
       "[\"\\x22\\x5C/\\x08\\x0C\\x0A\\x0D\\x09A\xC3\xA9\xE4\xB8\xAD\"]"},
      {"surrogate pair is one code point", "[\"\\ud83d\\ude00\"]", Root::Array, "[\"\xF0\x9F\x98\x80\"]"},
      {"lone high surrogate", "[\"\\ud800x\"]", Root::Array, "[\"\xEF\xBF\xBDx\"]"},
      {"lone low surrogate", "[\"\\udc00\"]", Root::Array, "[\"\xEF\xBF\xBD\"]"},
      {"high surrogate before a plain escape", "[\"\\ud800\\u0041\"]", Root::Array,
       "[\"\xEF\xBF\xBD"
       "A\"]"},
      {"reversed surrogates", "[\"\\udc00\\ud800\"]", Root::Array, "[\"\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
      {"UTF-8 kept as it is", "{\"\xE6\xA0\x87\xE9\xA2\x98\":\"\xF0\x9F\x8E\xAC \xC3\xA9\"}", Root::Object,
       "{\"\xE6\xA0\x87\xE9\xA2\x98\":\"\xF0\x9F\x8E\xAC \xC3\xA9\"}"},
      {"invalid UTF-8 byte becomes U+FFFD",
       "[\"a\xFF"
       "b\"]",
       Root::Array,
       "[\"a\xEF\xBF\xBD"
       "b\"]"},
      {"truncated UTF-8 is one U+FFFD", "[\"\xE4\xB8\"]", Root::Array, "[\"\xEF\xBF\xBD\"]"},
      {"encoded surrogate is invalid UTF-8", "[\"\xED\xA0\x80\"]", Root::Array,
       "[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
      {"no date conversion", "[\"2020-01-02T03:04:05Z\",\"/Date(1234567890000)/\",\"\\/Date(0)\\/\"]",
       Root::Array, "[\"2020-01-02T03:04:05Z\",\"/Date(1234567890000)/\",\"/Date(0)/\"]"},
      {"invalid UTF-8 outside a string", "[\xFF]", Root::Array, nullptr},
      {"raw tab in a string", "[\"a\tb\"]", Root::Array, nullptr},
      {"raw line break in a string", "[\"a\nb\"]", Root::Array, nullptr},
      {"unknown escape", "[\"\\x41\"]", Root::Array, nullptr},
      {"short unicode escape", "[\"\\u12\"]", Root::Array, nullptr},
      {"capital U escape", "[\"\\U0041\"]", Root::Array, nullptr},
      {"unterminated string", "[\"abc", Root::Array, nullptr},
      {"string ending in a backslash", "[\"abc\\", Root::Array, nullptr},
      {"single quotes", "{'a':1}", Root::Object, nullptr},
      {"unquoted name", "{a:1}", Root::Object, nullptr},
      {"missing colon", "{\"a\" 1}", Root::Object, nullptr},
      {"number as a name", "{1:1}", Root::Object, nullptr},

      // Structure.
      {"nesting", "[[[]],{\"a\":{\"b\":[{}]}}]", Root::Array, "[[[]],{\"a\":{\"b\":[{}]}}]"},
      {"unclosed array", "[1,2", Root::Array, nullptr},
      {"unclosed object", "{\"a\":1", Root::Object, nullptr},
      {"mismatched close", "[1}", Root::Array, nullptr},
      {"extra close", "[1]]", Root::Array, nullptr},
      {"missing comma", "[1 2]", Root::Array, nullptr},
      {"NUL byte outside a string", std::string("[\0]", 3), Root::Array, nullptr},
  };
  return cases;
}

// Each accepted row catches JsonError itself, so a wrong rejection is reported with its message
// and the loop goes on to the remaining rows.
TEST(JsonReader, DialectTable) {
  for (const DialectCase& c : DialectCases()) {
    SCOPED_TRACE(c.name);
    if (c.shape == nullptr) {
      EXPECT_THROW(Parse(c), JsonError);
    } else {
      try {
        EXPECT_EQ(Shape(Parse(c).root()), c.shape);
      } catch (const JsonError& e) {
        ADD_FAILURE() << "rejected: " << e.what();
      }
    }
  }
}

// For example, Nested(3) is "[[[]]]".
std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Reserving first keeps the 200000-fold repeats below to a single allocation.
std::string Repeat(std::string_view part, std::size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Exactly kMaxDepth levels of containers are accepted and one more is rejected, for both arrays
// and objects.
TEST(JsonReader, DepthLimit) {
  const Document okDocument = ParseArray(Nested(kMaxDepth));
  const Node& ok = okDocument;
  // The root counts as depth 1; following entry 0 down to the empty innermost array gives
  // kMaxDepth for Nested(kMaxDepth).
  const Node* inner = &ok;
  std::size_t depth = 1;
  while (!inner->elements().empty()) {
    inner = &inner->elements()[0];
    ++depth;
  }
  EXPECT_EQ(depth, kMaxDepth);

  std::string objects;
  // kMaxDepth nested objects with the scalar 1 innermost pass, so a scalar value adds no level.
  for (std::size_t i = 0; i < kMaxDepth; ++i) objects += "{\"a\":";
  EXPECT_NO_THROW(ParseObject(objects + "1" + std::string(kMaxDepth, '}')));
  // An array inside the innermost object makes kMaxDepth + 1 containers, and the message must name
  // depth as the reason.
  objects += "[";
  try {
    ParseObject(objects + "]" + std::string(kMaxDepth, '}'));
    ADD_FAILURE() << "depth " << kMaxDepth + 1 << " accepted";
  } catch (const JsonError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("depth"));
  }

  EXPECT_THROW(ParseArray(Nested(kMaxDepth + 1)), JsonError);
}

// 100000 unclosed brackets must fail on depth rather than by running out of stack or input. The
// message stays under 400 characters although the failure point lies far deeper than that.
TEST(JsonReader, VeryDeepInputFailsCleanly) {
  const std::string open(100000, '[');
  try {
    ParseArray(open);
    ADD_FAILURE() << "accepted";
  } catch (const JsonError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("depth"));
    EXPECT_LT(std::string(e.what()).size(), 400u);
  }
  EXPECT_THROW(ParseArray(Nested(100000)), JsonError);
  EXPECT_THROW(ParseObject(std::string(100000, '{')), JsonError);
}

// Positions are 1-based and count characters, not bytes. In ["中文", ?] the two 3-byte characters
// each count once, putting ? at position 8. Paths join names with dots, put indices in brackets
// and quote a name holding a space as ['a b'].
TEST(JsonReader, ErrorMessagesTellLineAndPosition) {
  struct Case {
    std::string text;
    const char* where;
  };
  const Case cases[] = {
      {"{\"a\":1};", "Path '', line 1, position 8."},
      {"{\n  \"a\": [1, 2;]\n}", "line 2, position 13."},
      {"{\r\n  \"list\": [\r\n    {\"title\": x}", "Path 'list[0].title', line 3, position 15."},
      {"[\"\xE4\xB8\xAD\xE6\x96\x87\", ?]", "line 1, position 8."},
      {"{\"a b\": [1, {\"c\": }]}", "Path '['a b'][1].c'"},
      {"[1", "Unexpected end of input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // The first character picks the entry point.
      c.text[0] == '{' ? ParseObject(c.text) : ParseArray(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const JsonError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.where));
    }
  }
  try {
    ParseObject("{\"a\":1};");
  } catch (const JsonError& e) {
    EXPECT_STREQ(e.what(),
                 "Additional text encountered after finished reading JSON content: ;. Path '', line 1, "
                 "position 8.");
  }
}

// Each text fails beside 5000 characters of name, literal or digits. A message under 300
// characters cannot hold them whole.
TEST(JsonReader, MessagesKeepLongInputOut) {
  const std::string longName(5000, 'n');
  const std::string longText(5000, 't');
  const std::string texts[] = {
      "{\"" + longName + "\": [" + longText + "]}",  // bad literal inside a long-named member
      "{\"" + longName + "\": \"" + longText,        // unterminated string
      "[1" + std::string(5000, '0') + "e999999]",    // out-of-range number
      "{\"a\":{\"" + longName + "\":{\"" + longName + "\":?}}}",
  };
  for (const std::string& text : texts) {
    try {
      text[0] == '{' ? ParseObject(text) : ParseArray(text);
      ADD_FAILURE() << "accepted";
    } catch (const JsonError& e) {
      EXPECT_LT(std::string(e.what()).size(), 300u) << e.what();
    }
  }
}

// 1000 members, then repeats of m500, m0 and m999 and one new name, giving 1001 members. The
// repeat of m500 puts "late" at index 500. The value-less repeat of m0 makes entry 0 undefined,
// and m999 becomes null in place.
TEST(JsonReader, ManyMembersAndDuplicatesKeepOrder) {
  // Large enough that duplicates are found through the index rather than by scanning.
  std::string text = "{";
  for (int i = 0; i < 1000; ++i) text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"m500\":\"late\",\"m0\":,\"m999\":null,\"extra\":true}";
  const Document rootDocument = ParseObject(text);
  const Node& root = rootDocument;
  ASSERT_EQ(root.members().size(), 1001u);
  EXPECT_EQ(root.members()[0].first, "m0");
  EXPECT_EQ(root.members()[0].second.kind(), Kind::Undefined);
  EXPECT_EQ(root.members()[500].first, "m500");
  EXPECT_EQ(root.members()[500].second.text(), "late");
  EXPECT_EQ(root.members()[999].second.kind(), Kind::Null);
  EXPECT_EQ(root.members()[1000].first, "extra");
  EXPECT_EQ(root.members()[1].second.text(), "1");
}

// MemberIndex is driven directly here, then through ParseObject, with 1024 names that
// CollidingKeys draws under std::hash.
TEST(JsonReader, MemberNamesChosenToCollideStillTakeLinearWork) {
  // Names that the unkeyed std::hash would all send to slot 0 of the index of a large object.
  constexpr std::size_t kNames = 1024;
  const std::vector<std::string> names =
      eplist::testing::CollidingKeys(kNames, 4 * kNames, std::hash<std::string_view>{});
  std::vector<Member> members;
  members.reserve(kNames);
  internal::MemberIndex index;
  for (const std::string& name : names) {
    // Find is given the member array and its length, and returns the length when the name is
    // absent, so each new name must come back as members.size().
    ASSERT_EQ(index.Find(members.data(), members.size(), name), members.size());
    members.push_back({name, Node::MakeInteger("1")});
    // AddLast runs after push_back, so the member it takes in is already at size() - 1.
    index.AddLast(members.data(), members.size());
  }
  // 4096 steps for 1024 names keeps the work linear. Had each name probed past all earlier ones,
  // the total would be 0 + 1 + … + 1023 = 523776.
  EXPECT_LT(index.ProbeSteps(), 4 * kNames);
  EXPECT_EQ(index.Find(members.data(), members.size(), names[kNames / 2]), kNames / 2);

  // Read from a text, a repeat of one of them is still found: the later value, in the earlier place.
  std::string text = "{";
  for (const std::string& name : names) text += "\"" + name + "\": 1, ";
  // Repeating names[3] with 2 keeps the count at 1024 and puts "2" at position 3.
  text += "\"" + names[3] + "\": 2}";
  const Document read = ParseObject(text);
  ASSERT_EQ(read.root().members().size(), kNames);
  EXPECT_EQ(read.root().members()[3].second.text(), "2");
}

// ParseAny takes any value as the root, scalars and null included, with comments around it. A
// second value or empty text still fails.
TEST(JsonReader, AnyRootReadsScalars) {
  EXPECT_EQ(Shape(internal::ParseAny(" 12 ").root()), "12");
  EXPECT_EQ(Shape(internal::ParseAny("\"s\"//c").root()), "\"s\"");
  EXPECT_EQ(Shape(internal::ParseAny("null").root()), "null");
  EXPECT_THROW(internal::ParseAny("1 2"), JsonError);
  EXPECT_THROW(internal::ParseAny(""), JsonError);
}

TEST(JsonNode, DeepTreesAreTornDownAndWrittenWithoutDeepRecursion) {
  // Nodes own nothing, so a tree of any depth is torn down without a walk: a node that came
  // to own its children would bring back a teardown that recurses once a level.
  static_assert(std::is_trivially_destructible_v<Node>);
  static_assert(std::is_trivially_destructible_v<Member>);

  // A tree built in code has no depth limit; writing it walks it without recursing, where a
  // recursive walk would overflow the stack long before this depth.
  constexpr std::size_t kDepth = 200000;
  // Since nodes own nothing, each level's children live in these vectors. They are sized once and
  // never grow, so no element moves while later nodes refer to it.
  std::vector<Node> arrays(kDepth);
  std::vector<Member> members(kDepth);
  const Node one = Node::MakeInteger("1");
  std::vector<std::array<Node, 2>> pairs(kDepth);
  arrays[0] = Node::MakeArray({});
  members[0] = {"a", Node::MakeObject({})};
  for (std::size_t i = 1; i < kDepth; ++i) {
    // Level i is [previous, 1]. With three levels, arrays[2] writes as [[[],1],1], which is "[[" +
    // "[]" + ",1],1]".
    pairs[i] = {arrays[i - 1], one};
    arrays[i] = Node::MakeArray(pairs[i]);
    // Each member "a" holds an object whose only member is the previous one, so members[0] holds
    // the innermost {}.
    members[i] = {"a", Node::MakeObject(std::span<const Member>(&members[i - 1], 1))};
  }
  const std::string deepArray = WriteCompact(arrays.back());
  EXPECT_EQ(deepArray, std::string(kDepth - 1, '[') + "[]" + Repeat(",1]", kDepth - 1));
  // The outer object adds no "a" of its own; each of the kDepth members writes one {"a": opening
  // and one closing brace.
  const std::string deepObject = WriteCompact(Node::MakeObject(std::span<const Member>(&members.back(), 1)));
  EXPECT_EQ(deepObject, Repeat("{\"a\":", kDepth) + "{}" + std::string(kDepth, '}'));

  std::vector<Document> documents;
  // Fifty documents at the depth limit are built, then all but one are destroyed through the
  // vector.
  for (int i = 0; i < 50; ++i) documents.push_back(ParseArray(Nested(kMaxDepth)));
  // The moved-to document is read only after the vector, including the moved-from slot, has been
  // cleared.
  Document moved = std::move(documents.front());
  documents.clear();
  EXPECT_EQ(moved.root().elements().size(), 1u);  // moving keeps every node valid
}

}  // namespace
}  // namespace eplist::json
