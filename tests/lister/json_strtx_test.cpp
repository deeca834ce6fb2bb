/*
 * Pins down how Program::GetJsonStrtx cuts an array text into pieces. As the cases show, it
 * removes blanks, CR LF pairs and brackets everywhere, including inside string values. It splits
 * at "}, {" or "},{" and at every '|'. It leaves text laid out with LF alone unsplit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lister/Program.h"

namespace eplist {
namespace {

using Pieces = std::vector<std::string>;

struct SplitCase {
  const char* name;
  std::string arrayText;
  Pieces expected;
};

TEST(GetJsonStrtx, SplitsIndentedArraysIntoCompactObjects) {
  // Worked case: "\r\r\n\n" loses only the CR LF in its middle, leaving "\r\n", so the text is
  // cleaned in one pass and not repeatedly. "[]" leaves one empty piece, and "||" leaves three.
  const SplitCase cases[] = {
      {"empty array gives one empty piece", "[]", {""}},
      {"one object", "[\r\n  {\r\n    \"a\": 1\r\n  }\r\n]", {"{\"a\":1}"}},
      {"two objects",
       "[\r\n  {\r\n    \"a\": 1\r\n  },\r\n  {\r\n    \"b\": \"x\"\r\n  }\r\n]",
       {"{\"a\":1}", "{\"b\":\"x\"}"}},
      {"spaces and brackets inside values go",
       "[\r\n  {\r\n    \"t\": \"第 1 集 [HD]\"\r\n  }\r\n]",
       {"{\"t\":\"第1集HD\"}"}},
      {"a bar inside a value splits", "[\r\n  {\r\n    \"t\": \"a|b\"\r\n  }\r\n]", {"{\"t\":\"a", "b\"}"}},
      {"}, { inside a value becomes a split point", "[{\"t\":\"}, {\"}]", {"{\"t\":\"}", "{\"}"}},
      {"escaped CR LF stays", "[\r\n  {\r\n    \"t\": \"a\\r\\nb\"\r\n  }\r\n]", {"{\"t\":\"a\\r\\nb\"}"}},
      {"single pass over CR CR LF LF", "\r\r\n\n", {"\r\n"}},
      {"nested object stays whole",
       "[\r\n  {\r\n    \"o\": {\r\n      \"p\": 1\r\n    },\r\n    \"q\": 2\r\n  }\r\n]",
       {"{\"o\":{\"p\":1},\"q\":2}"}},
      {"nested empty array leaves a member without value",
       "[\r\n  {\r\n    \"tags\": [],\r\n    \"v\": 1\r\n  }\r\n]",
       {"{\"tags\":,\"v\":1}"}},
      {"strings are not separated", "[\r\n  \"a\",\r\n  \"b\"\r\n]", {"\"a\",\"b\""}},
      {"LF layout is not split", "[\n\t{\"a\":1},\n\t{\"b\":2}\n]", {"\n\t{\"a\":1},\n\t{\"b\":2}\n"}},
      {"compact text splits", "[{\"a\":1},{\"b\":2}]", {"{\"a\":1}", "{\"b\":2}"}},
      {"empty pieces are kept", "||", {"", "", ""}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Program::GetJsonStrtx(c.arrayText), c.expected);
  }
}

}  // namespace
}  // namespace eplist
