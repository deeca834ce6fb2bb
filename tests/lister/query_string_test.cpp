#include <gtest/gtest.h>

#include "lister/Program.h"

namespace eplist {
namespace {

struct QueryCase {
  const char* url;
  const char* expected;
};

// Values of "cid" as the pair scan finds them, wherever the pairs stand in the text.
TEST(GetQueryString, FindsTheFirstPairWithTheName) {
  const QueryCase cases[] = {
      {"https://h/x?cid=abc&x=1", "abc"},
      {"https://h/x?x=1&cid=abc", "abc"},
      {"/play/cid=abc/def?x=1", "abc/def?x=1"},
      {"/cover/cid=abc", "abc"},
      {"no equals sign here", ""},
      {"", ""},
      {"/a=b/c?cid=abc", ""},
      {"?x=1?cid=abc", ""},
      {"?x=1;cid=abc", ""},
      {"?vcid=abc", ""},
      {"?v_cid=abc", ""},
      {"?v-cid=abc", "abc"},
      {"?v.cid=abc", "abc"},
      {"?cid=a&cid=b", "a"},
      {"?cid=&cid=b", "b"},
      {"?cid=&x=1", ""},
      {"https://h/x?cid=", ""},
      {"?a=1&&cid=2", "2"},
      {"?cid==x", "=x"},
      {"?cid=a%20b#top", "a%20b#top"},
      {"?CID=abc", ""},
      {"?频道=1&cid=2", "2"},
      {"?é=1&cid=2", "2"},
      {"?\xF0\xA0\x80\x80"
       "cid=7",
       "7"},                           // a letter outside the BMP is no word character
      {"?xcid\xCC\x81=1&cid=3", "3"},  // a combining mark extends the key
      {"?cid=line\nbreak&y=2", "line\nbreak"},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Program::GetQueryString("cid", c.url), c.expected);
  }
}

TEST(GetQueryString, NamesThatAreNoKeyNeverMatch) {
  EXPECT_EQ(Program::GetQueryString("", "?=1&cid=2"), "");
  EXPECT_EQ(Program::GetQueryString("a-b", "?a-b=1"), "");
  EXPECT_EQ(Program::GetQueryString("b", "?a-b=1"), "1");
}

TEST(GetQueryString, StaysLinearOnHostileText) {
  // Many "=" that end no key must not make the scan go back over the text.
  std::string url(1 << 20, '=');
  url += "&cid=z";
  EXPECT_EQ(Program::GetQueryString("cid", url), "z");
}

}  // namespace
}  // namespace eplist
