/*
 * Checks the JSON writer byte for byte and by reading its output back. Indented output uses CR LF,
 * two blanks per level and ": " after names, and puts empty containers inline. Floats keep a
 * fraction or exponent, and NaN, infinity and undefined members become null. The round trip test
 * writes each parsed tree indented and compact, reads both back and compares their Shape strings.
 * It also checks the line layout that other code relies on when it splits the text. A tree built
 * in code, deeper than the reader accepts, must still be written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/json.h"
#include "shape.h"

namespace eplist::json {
namespace {

using testing::Shape;

TEST(JsonWriter, IndentedFormByteForByte) {
  struct Case {
    const char* name;
    std::string input;  // an object or array text
    std::string expected;
  };
  const Case cases[] = {
      {"nested containers, empty ones inline", R"({"a":1,"b":[],"c":{"d":"x y"},"e":[{"f":null}]})",
       "{\r\n  \"a\": 1,\r\n  \"b\": [],\r\n  \"c\": {\r\n    \"d\": \"x y\"\r\n  },\r\n  \"e\": [\r\n    "
       "{\r\n"
       "      \"f\": null\r\n    }\r\n  ]\r\n}"},
      {"empty object root", "{}", "{}"},
      {"empty array root", " [ ] ", "[]"},
      {"arrays in arrays", "[[1,[]],{},[[true]]]",
       "[\r\n  [\r\n    1,\r\n    []\r\n  ],\r\n  {},\r\n  [\r\n    [\r\n      true\r\n    ]\r\n  ]\r\n]"},
      {"scalars", R"([false,null,-12,123456789012345678901234567890])",
       "[\r\n  false,\r\n  null,\r\n  -12,\r\n  123456789012345678901234567890\r\n]"},
      {"floats keep a fraction or exponent",
       "[1.0,100.0,-0.0,0.1,2.5e-7,1e21,1e20,1.7976931348623157e308,5e-324]",
       "[\r\n  1.0,\r\n  100.0,\r\n  -0.0,\r\n  0.1,\r\n  2.5e-07,\r\n  1e+21,\r\n  1e+20,\r\n"
       "  1.7976931348623157e+308,\r\n  5e-324\r\n]"},
      {"floats written plain between the exponent boundaries",
       "[100000.0,-2000000.0,0.0001,1e-5,9.999999999999999e-6,999999999999999.0,1e15,-1.5e15]",
       "[\r\n  100000.0,\r\n  -2000000.0,\r\n  0.0001,\r\n  0.00001,\r\n  9.999999999999999e-06,\r\n"
       "  999999999999999.0,\r\n  1e+15,\r\n  -1.5e+15\r\n]"},
      {"undefined member written as null", R"({"a":,"b":1})", "{\r\n  \"a\": null,\r\n  \"b\": 1\r\n}"},
      {"escapes in values", "[\"q\\\" b\\\\ s/ \\b\\t\\n\\f\\r \\u0000\\u0001\\u001f\\u007f\"]",
       "[\r\n  \"q\\\" b\\\\ s/ \\b\\t\\n\\f\\r \\u0000\\u0001\\u001f\x7F\"\r\n]"},
      {"line separators escaped, other text kept",
       "[\"\\u0085|\\u2028|\\u2029|\\u2027|\\u00a0|\xE4\xB8\xAD\xE6\x96\x87|\xF0\x9F\x98\x80|' ,[]{}<>&\"]",
       "[\r\n  \"\\u0085|\\u2028|\\u2029|\xE2\x80\xA7|\xC2\xA0|\xE4\xB8\xAD\xE6\x96\x87|\xF0\x9F\x98\x80|' "
       ",[]{}<>&\"\r\n]"},
      {"member names escaped like strings", "{\"a\\\"b\\n\\u2028\xC3\xA9\":{\"\":[]}}",
       "{\r\n  \"a\\\"b\\n\\u2028\xC3\xA9\": {\r\n    \"\": []\r\n  }\r\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Picks the entry point by the first non-blank byte. " [ ] " has '[' after one blank and goes
    // to ParseArray, as would any input that is all blanks.
    const Document node =
        c.input.find_first_not_of(' ') != std::string::npos && c.input[c.input.find_first_not_of(' ')] == '{'
            ? ParseObject(c.input)
            : ParseArray(c.input);
    EXPECT_EQ(WriteIndented(node), c.expected);
  }
}

TEST(JsonWriter, NodesBuiltInCode) {
  const std::string withNul("a\0b", 3);
  const Node::Member members[] = {
      {"nan", Node::MakeFloat(std::numeric_limits<double>::quiet_NaN())},
      {"inf", Node::MakeFloat(-std::numeric_limits<double>::infinity())},
      {"u", Node::MakeUndefined()},
      {"s", Node::MakeString(withNul)},
  };
  EXPECT_EQ(WriteIndented(Node::MakeObject(members)),
            "{\r\n  \"nan\": null,\r\n  \"inf\": null,\r\n  \"u\": null,\r\n  \"s\": \"a\\u0000b\"\r\n}");
  EXPECT_EQ(WriteIndented(Node::MakeString("x")), "\"x\"");
}

TEST(JsonWriter, RoundTrip) {
  // Integer nodes keep their digits, so -170141183460469231731687303715884105728, beyond 64 bits,
  // must survive writing. -0.0, 5e-324 and the largest double test the float edges again.
  const std::string documents[] = {
      R"({"a":1,"b":[],"c":{"d":"x y"},"e":[{"f":null}]})",
      R"([0.1,0.30000000000000004,-1.5e-300,5e-324,1.7976931348623157e308,-0.0,1e16,123.456])",
      R"([100000.0,0.0001,1e-5,9.999999999999999e-6,999999999999999.9,1e15,-2000000.0])",
      R"([-9223372036854775808,9223372036854775807,-170141183460469231731687303715884105728,0])",
      "{\"t\":\"\xE4\xB8\xAD\xE6\x96\x87 \\u0001\\u001f \\\" \\\\ / \\u0085\\u2028\\u2029 \xF0\x9F\x98\x80\","
      "\"\":\"\",\"n\":{\"m\":{\"k\":[[[[{}]]]]}}}",
      R"([true,false,null,"true","null","1",1,1.0,[],{},[{}],{"a":[]}])",
      R"({"data":{"list":[{"title":"E1","vid":123456789012,"dur":12.5,"tags":["a","b"]},{"title":null}]}})",
  };
  for (const std::string& doc : documents) {
    SCOPED_TRACE(doc);
    const Document firstDocument = doc[0] == '{' ? ParseObject(doc) : ParseArray(doc);
    const Node& first = firstDocument;
    const std::string written = WriteIndented(first);
    const Document secondDocument = doc[0] == '{' ? ParseObject(written) : ParseArray(written);
    const Node& second = secondDocument;
    EXPECT_EQ(Shape(second), Shape(first));
    // Writing the reparsed tree must give the same text again, so the indented form stays fixed
    // after one pass.
    EXPECT_EQ(WriteIndented(second), written);

    // What other code relies on when it splits the text: CR LF only, blanks only as
    // indentation, no trailing blanks.
    EXPECT_EQ(written.find('\t'), std::string::npos);
    EXPECT_EQ(written.find(" \r\n"), std::string::npos);
    // Each LF must come right after a CR. i > 0 is asserted first so that written[i - 1] stays in
    // range.
    for (std::size_t i = written.find('\n'); i != std::string::npos; i = written.find('\n', i + 1)) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(written[i - 1], '\r');
    }
    EXPECT_NE(written.back(), '\n');

    // The compact form reads back to the same tree, and is the indented one less its layout.
    const std::string compact = WriteCompact(first);
    const Document compactDocument = doc[0] == '{' ? ParseObject(compact) : ParseArray(compact);
    EXPECT_EQ(Shape(compactDocument), Shape(first));
    EXPECT_EQ(compact.find_first_of("\r\n"), std::string::npos);
    // The compact form has no CR or LF. It can be no longer than the indented one because only
    // layout is removed.
    EXPECT_LE(compact.size(), written.size());
  }
  // These two inputs are already compact, with no blanks, so compact writing must give them back
  // exactly, member order included.
  EXPECT_EQ(WriteCompact(ParseObject(documents[0]).root()), documents[0]);
  EXPECT_EQ(WriteCompact(ParseArray(documents[5]).root()), documents[5]);
}

TEST(JsonWriter, DeepTreeBuiltInCode) {
  // Builds each level in code because the reader refuses texts nested this deep. Only the writer
  // is tested here.
  constexpr std::size_t kDepth = 3000;  // beyond what the reader accepts
  std::vector<Node> levels(kDepth);
  // levels[0] is an empty array, and every later level is an array whose single element is the
  // previous level.
  levels[0] = Node::MakeArray({});
  for (std::size_t i = 1; i < kDepth; ++i)
    levels[i] = Node::MakeArray(std::span<const Node>(&levels[i - 1], 1));
  const std::string written = WriteIndented(levels.back());
  // The root's first element opens on the next line after two blanks, and the root's closing
  // bracket stands alone on the last line.
  EXPECT_EQ(written.substr(0, 6), "[\r\n  [");
  EXPECT_EQ(written.substr(written.size() - 3), "\r\n]");
  // The innermost "[]" stands after kDepth - 1 levels of indentation.
  EXPECT_NE(written.find("\r\n" + std::string(2 * (kDepth - 1), ' ') + "[]\r\n"), std::string::npos);
}

}  // namespace
}  // namespace eplist::json
