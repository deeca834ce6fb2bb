/*
 * Checks how values are read out of parsed JSON trees. Most tests parse a small array or object
 * text, reach into the tree by element, member name or path, and compare the returned text or
 * pointer, or require a JsonError. The float test instead builds nodes from seeded random doubles
 * with Node::MakeFloat. It checks that the written text reads back bit for bit and uses an
 * exponent only outside the plain range. ValueText and NodeText agree on scalars but part ways on
 * null, undefined, oversized integers and containers.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "json/json.h"

namespace eplist::json {
namespace {

// Value text and node text of one element of an array text.
TEST(JsonAccess, ValueTextAndNodeTextOfEachKind) {
  // One row: the element is placed between brackets, value is the expected ValueText result unless
  // valueFails says it must throw, and nodeText is the expected NodeText result.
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
      // Plain decimal for 1e-5 <= |x| < 1e15, an exponent outside.
      {"100000.0", "100000", false, "100000"},
      {"2000000.0", "2000000", false, "2000000"},
      {"2.5", "2.5", false, "2.5"},
      {"0.0001", "0.0001", false, "0.0001"},
      {"1e-5", "0.00001", false, "0.00001"},
      {"-1e-5", "-0.00001", false, "-0.00001"},
      {"9.999999999999999e-6", "9.999999999999999e-06", false, "9.999999999999999e-06"},
      {"-0.000001", "-1e-06", false, "-1e-06"},
      {"999999999999999.9", "999999999999999.9", false, "999999999999999.9"},
      {"-999999999999999.0", "-999999999999999", false, "-999999999999999"},
      {"1e15", "1e+15", false, "1e+15"},
      {"-1.5e15", "-1.5e+15", false, "-1.5e+15"},
      {"5e-324", "5e-324", false, "5e-324"},
      {"0.0", "0", false, "0"},
      {"-0.0", "-0", false, "-0"},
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
    // Wrapping the element in brackets lets any scalar be read through ParseArray, whose root must
    // be an array; the element is then entry 0.
    const Node root = ParseArray(std::string("[") + c.element + "]");
    const Node& node = root.elements().at(0);
    // valueFails must be tested before value, since value is nullopt both for null, which returns
    // nullopt, and for the rows that throw.
    if (c.valueFails) {
      EXPECT_THROW(ValueText(&node), JsonError);
    } else {
      EXPECT_EQ(ValueText(&node), c.value);
    }
    // NodeText is checked on every row, including those where ValueText throws, such as
    // 9223372036854775808 or a nested object.
    EXPECT_EQ(NodeText(node), c.nodeText);
  }
}

// Over random doubles of every magnitude: the text reads back as the same value and holds an
// exponent exactly when the magnitude lies outside [1e-5, 1e15).
TEST(JsonAccess, FloatTextReadsBackAndTakesAnExponentOnlyOutsideThePlainRange) {
  // A fixed seed makes every run draw the same 20000 values, so a failure can be reproduced.
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> digits(-10, 10);
  for (int i = 0; i < 20000; ++i) {
    // Every other value near the boundaries: between 1e-8 and 1e18 in magnitude.
    const double value = i % 2 ? std::bit_cast<double>(random())
                               : digits(random) * std::pow(10.0, static_cast<int>(random() % 26) - 8);
    // Bit patterns can give NaN or infinity, which have no number text to read back, so they are
    // skipped.
    if (!std::isfinite(value)) continue;
    const Node node = Node::MakeFloat(value);
    const std::string text = NodeText(node);
    SCOPED_TRACE(text);
    ASSERT_EQ(ValueText(&node), text);
    double back = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(error, std::errc());
    ASSERT_EQ(end, text.data() + text.size());
    // Bit patterns are compared instead of using ==, so that -0 written as "0" would fail rather
    // than pass.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value));
    const double magnitude = std::fabs(value);
    // Zero counts as plain although it is below 1e-5, matching the "0" and "-0" rows. For example,
    // 1e15 is outside the range and writes as "1e+15".
    const bool plain = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e15);
    ASSERT_EQ(text.find('e') == std::string::npos, plain);
  }
}

// A member with nothing between the colon and the comma is present as Kind::Undefined, with no
// value and empty text. A null pointer still throws rather than returning nullopt.
TEST(JsonAccess, UndefinedMemberHasNoValue) {
  const Node root = ParseObject(R"({"a":,"b":1})");
  const Node* a = MemberLookup(&root, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->kind(), Kind::Undefined);
  EXPECT_EQ(ValueText(a), std::nullopt);
  EXPECT_EQ(NodeText(*a), "");
  EXPECT_THROW(ValueText(nullptr), JsonError);
}

// Names match exactly and case-sensitively. An absent name gives nullptr, but any argument that is
// not an object throws: a null pointer, an array, a string or a null node.
TEST(JsonAccess, MemberLookup) {
  const Node root = ParseObject(R"({"name":"x","Name":"y","none":null,"list":[1],"s":"t"})");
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

// PathLookup turns every case that MemberLookup throws on into nullptr, so calls can be chained
// through a missing step, as in PathLookup(PathLookup(&root, "missing"), "b").
TEST(JsonAccess, PathLookupNeverFails) {
  const Node root = ParseObject(R"({"a":{"b":"c"},"list":[{"b":1}],"n":null})");
  const Node* a = PathLookup(&root, "a");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(PathLookup(a, "b"), nullptr);
  EXPECT_EQ(PathLookup(a, "b")->text(), "c");
  EXPECT_EQ(PathLookup(&root, "missing"), nullptr);
  EXPECT_EQ(PathLookup(nullptr, "a"), nullptr);
  EXPECT_EQ(PathLookup(PathLookup(&root, "missing"), "b"), nullptr);
  // An array is not searched through: "list" holds an object with "b", yet the result is nullptr.
  EXPECT_EQ(PathLookup(PathLookup(&root, "list"), "b"), nullptr);
  EXPECT_EQ(PathLookup(PathLookup(a, "b"), "b"), nullptr);
  const Node* n = PathLookup(&root, "n");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(PathLookup(n, "b"), nullptr);
}

// FirstEntry returns entry 0 of a non-empty array. An empty array, an object, a string, a null
// node and the nullptr from a missing path all throw.
TEST(JsonAccess, FirstEntry) {
  const Node root = ParseObject(R"({"two":[7,8],"empty":[],"obj":{"a":1},"s":"x","n":null})");
  EXPECT_EQ(FirstEntry(PathLookup(&root, "two")).text(), "7");
  for (const char* name : {"empty", "obj", "s", "n", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(FirstEntry(PathLookup(&root, name)), JsonError);
  }
}

}  // namespace
}  // namespace eplist::json
