#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/json.h"

namespace eplist::json {
namespace {

// Value text and node text of one element of an array text.
TEST(JsonAccess, ValueTextAndNodeTextOfEachKind) {
  struct Case {
    const char* element;
    std::optional<std::string> value;  // nullopt also for "fails" (see valueFails)
    bool valueFails;
    std::string nodeText;
  };
  const Case cases[] = {
      {R"("abc")", "abc", false, "abc"},
      {R"("")", "", false, ""},
      {R"("line\nnext \u00e9 \"q\"")", "line\nnext \xC3\xA9 \"q\"", false, "line\nnext \xC3\xA9 \"q\""},
      {R"("2020-01-02T03:04:05Z")", "2020-01-02T03:04:05Z", false, "2020-01-02T03:04:05Z"},
      {"123", "123", false, "123"},
      {"-0", "0", false, "0"},
      {"9223372036854775807", "9223372036854775807", false, "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808", false, "-9223372036854775808"},
      {"9223372036854775808", std::nullopt, true, "9223372036854775808"},
      {"-9223372036854775809", std::nullopt, true, "-9223372036854775809"},
      {"123456789012345678901234567890", std::nullopt, true, "123456789012345678901234567890"},
      {"1.0", "1", false, "1"},
      {"1", "1", false, "1"},
      {"1.5", "1.5", false, "1.5"},
      {"0.1", "0.1", false, "0.1"},
      {"-2.5E-3", "-0.0025", false, "-0.0025"},
      {"1e21", "1e+21", false, "1e+21"},
      {"0.30000000000000004", "0.30000000000000004", false, "0.30000000000000004"},
      {"true", "True", false, "True"},
      {"false", "False", false, "False"},
      {"null", std::nullopt, false, ""},
      {"{}", std::nullopt, true, "{}"},
      {"[]", std::nullopt, true, "[]"},
      {R"({"a":[1,{"b":"c"}]})", std::nullopt, true,
       "{\r\n  \"a\": [\r\n    1,\r\n    {\r\n      \"b\": \"c\"\r\n    }\r\n  ]\r\n}"},
      {R"([["x"]])", std::nullopt, true, "[\r\n  [\r\n    \"x\"\r\n  ]\r\n]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    const Document rootDocument = ParseArray(std::string("[") + c.element + "]");
    const Node& root = rootDocument;
    const Node& node = root.elements()[0];
    if (c.valueFails) {
      EXPECT_THROW(ValueText(&node), JsonError);
    } else {
      EXPECT_EQ(ValueText(&node), c.value);
    }
    EXPECT_EQ(NodeText(node), c.nodeText);
  }
}

TEST(JsonAccess, UndefinedMemberHasNoValue) {
  const Document rootDocument = ParseObject(R"({"a":,"b":1})");
  const Node& root = rootDocument;
  const Node* a = MemberLookup(&root, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->kind(), Kind::Undefined);
  EXPECT_EQ(ValueText(a), std::nullopt);
  EXPECT_EQ(NodeText(*a), "");
  EXPECT_THROW(ValueText(nullptr), JsonError);
}

TEST(JsonAccess, MemberLookup) {
  const Document rootDocument = ParseObject(R"({"name":"x","Name":"y","none":null,"list":[1],"s":"t"})");
  const Node& root = rootDocument;
  ASSERT_NE(MemberLookup(&root, "name"), nullptr);
  EXPECT_EQ(MemberLookup(&root, "name")->text(), "x");
  EXPECT_EQ(MemberLookup(&root, "Name")->text(), "y");
  EXPECT_EQ(MemberLookup(&root, "missing"), nullptr);
  EXPECT_EQ(MemberLookup(&root, "NAME"), nullptr);
  const Node* none = MemberLookup(&root, "none");
  ASSERT_NE(none, nullptr);  // present, with a null value
  EXPECT_EQ(none->kind(), Kind::Null);

  EXPECT_THROW(MemberLookup(nullptr, "name"), JsonError);
  EXPECT_THROW(MemberLookup(MemberLookup(&root, "list"), "name"), JsonError);
  EXPECT_THROW(MemberLookup(MemberLookup(&root, "s"), "name"), JsonError);
  EXPECT_THROW(MemberLookup(none, "name"), JsonError);
}

TEST(JsonAccess, PathLookupNeverFails) {
  const Document rootDocument = ParseObject(R"({"a":{"b":"c"},"list":[{"b":1}],"n":null})");
  const Node& root = rootDocument;
  const Node* a = PathLookup(&root, "a");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(PathLookup(a, "b"), nullptr);
  EXPECT_EQ(PathLookup(a, "b")->text(), "c");
  EXPECT_EQ(PathLookup(&root, "missing"), nullptr);
  EXPECT_EQ(PathLookup(nullptr, "a"), nullptr);
  EXPECT_EQ(PathLookup(PathLookup(&root, "missing"), "b"), nullptr);
  EXPECT_EQ(PathLookup(PathLookup(&root, "list"), "b"), nullptr);
  EXPECT_EQ(PathLookup(PathLookup(a, "b"), "b"), nullptr);
  const Node* n = PathLookup(&root, "n");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(PathLookup(n, "b"), nullptr);
}

TEST(JsonAccess, FirstEntry) {
  const Document rootDocument = ParseObject(R"({"two":[7,8],"empty":[],"obj":{"a":1},"s":"x","n":null})");
  const Node& root = rootDocument;
  EXPECT_EQ(FirstEntry(PathLookup(&root, "two")).text(), "7");
  for (const char* name : {"empty", "obj", "s", "n", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(FirstEntry(PathLookup(&root, name)), JsonError);
  }
}

}  // namespace
}  // namespace eplist::json
