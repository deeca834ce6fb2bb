// The shared JSON conformance suite (test_parsing): y_ texts must be read, n_ texts
// rejected unless the dialect allows them on purpose, i_ texts must not crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/reader_internal.h"
#include "shape.h"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
// Defined only when the header is found. It gates ExpectSame and the comparison test at the end,
// so builds without nlohmann still run the other suite tests.
#define EPLIST_HAVE_NLOHMANN 1
#endif

namespace eplist::json {
namespace {

namespace fs = std::filesystem;
using testing::Shape;

// n_ texts that the dialect accepts, and why.
const std::map<std::string, std::string> kAcceptedOnPurpose = {
    {"n_object_trailing_comment.json", "a block comment may follow the root"},
    {"n_object_trailing_comment_slash_open.json", "a line comment may end the text without a line break"},
    {"n_structure_object_with_comment.json", "a block comment may stand before a value"},
};

// One suite text: its bare file name, used both for SCOPED_TRACE and for the kAcceptedOnPurpose
// lookup, and its bytes as read from disk.
struct SuiteFile {
  std::string name;
  std::string text;
};

// EPLIST_JSON_TEST_SUITE names the folder; else it is the shared test data beside the checkout.
fs::path SuiteFolder() {
  // A variable that is set but empty counts as unset and falls back to the default path. The
  // returned path is not checked here; SetUp and Load check it.
  if (const char* env = std::getenv("EPLIST_JSON_TEST_SUITE"); env != nullptr && *env != '\0') return env;
  return fs::path(EPLIST_SOURCE_DIR) / ".." / "shared" / "testdata" / "JSONTestSuite";
}

// Returns the test_parsing files whose name is the prefix letter, an underscore and more, with
// extension .json; for 'n' that takes n_object_trailing_comment.json. A folder that is missing
// gives an empty list.
std::vector<SuiteFile> Load(char prefix) {
  std::vector<SuiteFile> files;
  const fs::path folder = SuiteFolder() / "test_parsing";
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 2 || name[0] != prefix || name[1] != '_' || entry.path().extension() != ".json")
      continue;
    // Binary mode keeps CR LF and every other byte as on disk, so the parser sees the exact suite
    // text.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    files.push_back({name, text.str()});
  }
  // directory_iterator gives no fixed order, so sorting by name makes the order of traces and
  // failures the same on every run.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return files;
}

// Returns the first byte that is not a blank, tab, CR or LF, or '\0' for an all-blank text. The y_
// test uses it to choose the entry point that must accept the root.
char FirstSignificant(const std::string& text) {
  const std::size_t at = text.find_first_not_of(" \t\r\n");
  return at == std::string::npos ? '\0' : text[at];
}

class JsonTestSuite : public ::testing::Test {
 protected:
  // Skips rather than fails every test of this fixture when the folder is absent. A present but
  // empty folder still fails through the ASSERT_FALSE in each test.
  void SetUp() override {
    if (!fs::is_directory(SuiteFolder() / "test_parsing")) {
      GTEST_SKIP() << "JSON conformance suite not found at " << SuiteFolder()
                   << " (set EPLIST_JSON_TEST_SUITE to its folder)";
    }
  }
};

// Each valid text must be read by the entry point matching its root and refused by the other one.
// A JsonError from the expected entry point becomes a failure for that file only, and the loop
// goes on.
TEST_F(JsonTestSuite, AcceptsEveryValidText) {
  const auto files = Load('y');
  ASSERT_FALSE(files.empty());
  for (const SuiteFile& f : files) {
    SCOPED_TRACE(f.name);
    const char first = FirstSignificant(f.text);
    try {
      if (first == '{') {
        ParseObject(f.text);
        EXPECT_THROW(ParseArray(f.text), JsonError);
      } else if (first == '[') {
        ParseArray(f.text);
        EXPECT_THROW(ParseObject(f.text), JsonError);
      } else {
        // A scalar root: the tool never reads one, so only the any-root entry accepts it.
        internal::ParseAny(f.text);
        EXPECT_THROW(ParseObject(f.text), JsonError);
        EXPECT_THROW(ParseArray(f.text), JsonError);
      }
    } catch (const JsonError& e) {
      ADD_FAILURE() << "rejected: " << e.what();
    }
  }
}

// A text listed in kAcceptedOnPurpose must parse without error, and its reason is printed if it
// does not. Every other n_ text must be refused by all three entry points.
TEST_F(JsonTestSuite, RejectsEveryInvalidTextOutsideTheDialect) {
  const auto files = Load('n');
  ASSERT_FALSE(files.empty());
  for (const SuiteFile& f : files) {
    SCOPED_TRACE(f.name);
    if (kAcceptedOnPurpose.count(f.name) != 0) {
      EXPECT_NO_THROW(internal::ParseAny(f.text)) << kAcceptedOnPurpose.at(f.name);
      continue;
    }
    EXPECT_THROW(internal::ParseAny(f.text), JsonError);
    EXPECT_THROW(ParseObject(f.text), JsonError);
    EXPECT_THROW(ParseArray(f.text), JsonError);
  }
}

// ParseAny may throw JsonError or return; any other exception escapes the loop and fails the test.
// For an object or array root, the indented writing must read back to the same Shape.
TEST_F(JsonTestSuite, ImplementationDefinedTextsDoNotCrash) {
  const auto files = Load('i');
  ASSERT_FALSE(files.empty());
  for (const SuiteFile& f : files) {
    SCOPED_TRACE(f.name);
    try {
      const Document nodeDocument = internal::ParseAny(f.text);
      const Node& node = nodeDocument;
      // Whatever was read must write and read back the same.
      if (node.kind() == Kind::Object || node.kind() == Kind::Array) {
        const std::string written = WriteIndented(node);
        // Reads the written text back through the entry point that matches the root kind. ParseAny
        // read the original, so a scalar root is never written here.
        const Document againDocument =
            node.kind() == Kind::Object ? ParseObject(written) : ParseArray(written);
        const Node& again = againDocument;
        EXPECT_EQ(Shape(again), Shape(node));
      }
    } catch (const JsonError&) {
      // Rejecting is a valid outcome; anything else escaping is not.
    }
  }
}

#ifdef EPLIST_HAVE_NLOHMANN
// Compares the node with an independent reader's result on the same text.
void ExpectSame(const Node& node, const nlohmann::ordered_json& other, const std::string& path) {
  SCOPED_TRACE(path);
  switch (node.kind()) {
    case Kind::Object: {
      ASSERT_TRUE(other.is_object());
      ASSERT_EQ(node.members().size(), other.size());
      // Members are compared by position. ordered_json keeps the member order of the text, so both
      // readers must agree on order, not only on the set of names.
      auto it = other.begin();
      for (const auto& [name, value] : node.members()) {
        EXPECT_EQ(name, it.key());
        ExpectSame(value, it.value(), path + "." + std::string(name));
        ++it;
      }
      break;
    }
    case Kind::Array:
      ASSERT_TRUE(other.is_array());
      ASSERT_EQ(node.elements().size(), other.size());
      for (std::size_t i = 0; i < node.elements().size(); ++i) {
        ExpectSame(node.elements()[i], other[i], path + "[" + std::to_string(i) + "]");
      }
      break;
    case Kind::String:
      ASSERT_TRUE(other.is_string());
      EXPECT_EQ(node.text(), other.get<std::string>());
      break;
    case Kind::Integer:
      ASSERT_TRUE(other.is_number());
      // An integer that the other reader holds exactly must print the same digits through dump()
      // as the node keeps in text().
      if (other.is_number_integer()) {
        EXPECT_EQ(node.text(), other.dump());
      } else {
        // Too big for the other reader's integers: it keeps a double.
        double value = 0;
        // Otherwise from_chars converts the node's digits to a double, and the test compares that
        // with the other reader's double.
        std::from_chars(node.text().data(), node.text().data() + node.text().size(), value);
        EXPECT_EQ(value, other.get<double>());
      }
      break;
    case Kind::Float:
      ASSERT_TRUE(other.is_number());
      EXPECT_EQ(node.number(), other.get<double>());
      break;
    case Kind::Boolean:
      ASSERT_TRUE(other.is_boolean());
      EXPECT_EQ(node.boolean(), other.get<bool>());
      break;
    case Kind::Null:
      EXPECT_TRUE(other.is_null());
      break;
    case Kind::Undefined:
      // A valid text has no empty member, so an undefined node here counts as a failure.
      ADD_FAILURE() << "undefined member in a valid text";
      break;
  }
}

// Reads each y_ text with ParseAny and with ordered_json::parse, which throws on text it refuses.
// Then it walks both trees together from the path "$", and each member or index is appended to
// that path for the trace.
TEST_F(JsonTestSuite, SameStructureAsAnIndependentReader) {
  for (const SuiteFile& f : Load('y')) {
    SCOPED_TRACE(f.name);
    const Document nodeDocument = internal::ParseAny(f.text);
    const Node& node = nodeDocument;
    const auto other = nlohmann::ordered_json::parse(f.text);
    ExpectSame(node, other, "$");
  }
}
#endif

}  // namespace
}  // namespace eplist::json
