// The tool end to end: the real binary against loopback services over HTTPS, with the
// certificate check and its revocation checking in force.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/services.h"
#include "support/cache_folder.h"
#include "support/json_quote.h"
#include "text/text.h"

namespace eplist::e2e {
namespace {

using testing::JsonQuote;

// The call runs during static initialisation, before any test starts. The bool is kept only so
// that the call has somewhere to go.
[[maybe_unused]] const bool kOwnCacheFolders = eplist::testing::GiveEveryTestItsOwnCacheFolder();

const std::string kPrompt = "请输入任意一集在线视频地址：\r\n";
// The page address that every listed video id is printed against, as kPage + id + ".html".
const std::string kPage = "https://main.localhost/x/page/";
// The fixed list-data request target. Tests append the vid taken from the episode page's link.
const std::string kListTarget =
    "/fcgi-bin/data?tid=682&otype=json&appid=20001373&appkey=0123456789abcdef&client=tim&ADUIN=123456789"
    "&ADSESSION=1234567890&ADTAG=CLIENT.VORA.5537_.0&ADPUBNO=26752&idlist=";
// The fixed play-info request target, with its query already percent-escaped. Tests append the
// series id, or nothing when there is none.
const std::string kPlayInfoTarget =
    "/i-tvbin/qtv_video/get_play_info?format=json&Q-UA=QV%3D1%26PR%3DVIDEO%26PT%3DCIBNAPP%26CHID%3D12014%26RL"
    "%3D1440*810%26VN%3D1.9.0%26VN_CODE%3D1040%26SV%3D4.4.2%26DV%3Dja3g%26VN_BUILD%3D1040%26MD%3DGT-I9500%"
    "26BD"
    "%3Duniversal5410&guid=0123456789ABCDEF0123456789ABCDEF&cid=";
const std::string kMobileUserAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 10_3 like Mac OS X) AppleWebKit/602.1.50 (KHTML, like Gecko) "
    "CriOS/56.0.2924.75 Mobile/14E5239e Safari/602.1";

// Deployment values that must never show in a failure report.
const char* const kSecrets[] = {
    "0123456789abcdef", "123456789",      "1234567890", "0123456789ABCDEF0123456789ABCDEF",
    "list.localhost",   "play.localhost", "fcgi-bin",   "get_play_info"};

// Shares one Services object across the whole suite. Each test scripts the answers it needs, runs
// the binary, then reads the requests and revocation counts the services recorded.
class Roads : public ::testing::Test {
 protected:
  // Created once per suite and deleted at the end. Every test calls Script before running, so no
  // test relies on answers left by an earlier one.
  static void SetUpTestSuite() { services_ = new Services(); }
  static void TearDownTestSuite() {
    delete services_;
    services_ = nullptr;
  }

  static std::string EpisodeAddress() { return services_->Origin("main.localhost") + "/x/cover/s1/e1.html"; }

  // The three answers of the main-site road.
  static void ScriptMainRoad(const std::string& listData, const std::string& playInfo,
                             const std::string& pageStatus = "200 OK",
                             const std::string& listStatus = "200 OK",
                             const std::string& playStatus = "200 OK") {
    // The episode page holds one link whose vid value, abc123, becomes the list-data id. The
    // list-data and play-info answers and all three statuses come from the caller.
    services_->Script({
        {"main.localhost",
         {{"/x/cover/s1/e1.html",
           {pageStatus, "<html>\n<a href=\"/p?x=1&vid=abc123&ptag='home'\">\t第 1 集</a>\n</html>", {}}}}},
        {"list.localhost", {{"/fcgi-bin/data", {listStatus, listData, {}}}}},
        {"play.localhost", {{"/i-tvbin/qtv_video/get_play_info", {playStatus, playInfo, {}}}}},
    });
  }

  // The failure shape shared by every road: exit status 1, and only the prompt plus one empty line
  // on standard output. The report must start with "Unhandled Exception: " and contain `failure`.
  // None of the deployment values in kSecrets may appear in it.
  static void ExpectStoppedWithNothingPrinted(const testing::ProcessResult& r, const std::string& failure) {
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, kPrompt + "\r\n");
    EXPECT_EQ(r.err.rfind("Unhandled Exception: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(failure), std::string::npos) << r.err;
    for (const char* secret : kSecrets)
      EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << "\n" << r.err;
  }

  static Services* services_;
};

Services* Roads::services_ = nullptr;

// Five videos: the two with is_trailer 1, as a string or a number, are dropped, along with the one
// that has no v_id. Spaces and brackets go from titles, so "第 1 集 [HD]" prints as "第1集HD". The
// numeric v_id 12 with a null title prints with an empty title.
const std::string kVideos =
    "{\"data\": {\"videos\": ["
    "{\"is_trailer\": \"0\", \"v_id\": \"v1\", \"v_title\": \"第 1 集 [HD]\"},"
    "{\"is_trailer\": \"1\", \"v_id\": \"t1\", \"v_title\": \"预告\"},"
    "{\"is_trailer\": 1, \"v_title\": \"no id, but a trailer\"},"
    "{\"is_trailer\": \"0\", \"v_id\": \"v2\", \"tags\": [], \"v_title\": \"第2集\"},"
    "{\"is_trailer\": 0, \"v_id\": 12, \"v_title\": null}"
    "]}}";

TEST_F(Roads, MainSiteEpisodeGivesTheSeriesWithTitlesAndWithoutTrailers) {
  ScriptMainRoad("QZOutputJson={\"results\": [{\"fields\": {\"cover_list\": [\"series9\", \"other\"]}}]};",
                 kVideos);
  testing::ProcessResult r = services_->Run(EpisodeAddress() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 0);
  // Each entry is printed as title, tab, page address, CR LF. An empty line ends the list, and a
  // fresh prompt follows before input ends.
  EXPECT_EQ(r.out, kPrompt + "\r\n" + "第1集HD\t" + kPage + "v1.html\r\n" + "第2集\t" + kPage +
                       "v2.html\r\n" + "\t" + kPage + "12.html\r\n" + "\r\n" + kPrompt);

  const std::vector<std::string> requests = services_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The request order is the episode page, then list data with the page's vid, then play info with
  // the first cover_list entry, series9.
  EXPECT_EQ(requests[0], "GET /x/cover/s1/e1.html HTTP/1.1\r\nHost: main.localhost:" + services_->Port() +
                             "\r\nConnection: Keep-Alive\r\n\r\n");
  EXPECT_EQ(TargetOf(requests[1]), kListTarget + "abc123");
  EXPECT_NE(requests[1].find("Host: list.localhost:"), std::string::npos);
  EXPECT_EQ(TargetOf(requests[2]), kPlayInfoTarget + "series9");
  EXPECT_NE(requests[2].find("Host: play.localhost:"), std::string::npos);
}

TEST_F(Roads, AVideoWithoutSeriesAsksThePlayInfoServiceWithAnEmptySeriesId) {
  // With an empty cover_list the series id is empty, so the play-info target ends right at "cid=".
  ScriptMainRoad(
      "{\"results\": [{\"fields\": {\"cover_list\": []}}]}",
      "{\"data\": {\"videos\": [{\"is_trailer\": \"0\", \"v_id\": \"only\", \"v_title\": \"t\"}]}}");
  testing::ProcessResult r = services_->Run(EpisodeAddress() + "\n");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, kPrompt + "\r\n" + "t\t" + kPage + "only.html\r\n\r\n" + kPrompt);
  const std::vector<std::string> requests = services_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(TargetOf(requests[2]), kPlayInfoTarget);
}

TEST_F(Roads, MainRoadFailuresStopTheToolWithNothingPrinted) {
  const std::string list = "QZOutputJson={\"results\": [{\"fields\": {\"cover_list\": [\"s\"]}}]};";
  struct Case {
    const char* name;
    std::string playInfo, pageStatus, listStatus, playStatus, failure;
  };
  // An empty or non-object video list fails inside the JSON reader, in the PlayInfoRoute frame. A
  // repeated v_id fails with that id in the report. A 404 at any of the three hops gives the same
  // status report.
  const Case cases[] = {
      {"empty videos", "{\"data\": {\"videos\": []}}", "200 OK", "200 OK", "200 OK",
       "Unhandled Exception: eplist::json::JsonError: "
       "Unexpected end of input while reading an object. Path '', line 1, position 1.\r\n"
       "   at Program.PlayInfoRoute"},
      {"a video that is not an object", "{\"data\": {\"videos\": [\"x\"]}}", "200 OK", "200 OK", "200 OK",
       "Unhandled Exception: eplist::json::JsonError: "
       "Error reading the root: expected an object ({) but found \". Path '', line 1, position 1.\r\n"
       "   at Program.PlayInfoRoute"},
      {"repeated video id",
       "{\"data\": {\"videos\": [{\"is_trailer\": \"0\", \"v_id\": \"same\", \"v_title\": \"a\"},"
       "{\"is_trailer\": \"0\", \"v_id\": \"same\", \"v_title\": \"b\"}]}}",
       "200 OK", "200 OK", "200 OK", "same"},
      {"episode page 404", kVideos, "404 Not Found", "200 OK", "200 OK",
       "The remote server returned an error: (404) Not Found."},
      {"list data 404", kVideos, "200 OK", "404 Not Found", "200 OK",
       "The remote server returned an error: (404) Not Found."},
      {"play info 404", kVideos, "200 OK", "200 OK", "404 Not Found",
       "The remote server returned an error: (404) Not Found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptMainRoad(list, c.playInfo, c.pageStatus, c.listStatus, c.playStatus);
    ExpectStoppedWithNothingPrinted(services_->Run(EpisodeAddress() + "\n"), c.failure);
  }
}

TEST_F(Roads, AVideoWithABarOrAnArrayIsReadWhole) {
  // The first title keeps its bar but loses its spaces, and its tags array does not cut the entry
  // short. The second entry has an array-valued is_trailer and still counts as a video. Its title
  // "}, {" prints as "},{".
  ScriptMainRoad(
      "{\"results\": [{\"fields\": {\"cover_list\": [\"s\"]}}]}",
      "{\"data\": {\"videos\": [{\"is_trailer\": \"0\", \"v_id\": \"a\", \"v_title\": \"第1集 | 上\","
      " \"tags\": [\"x\", \"y\"]}, {\"is_trailer\": [\"0\"], \"v_id\": \"b\", \"v_title\": \"}, {\"}]}}");
  testing::ProcessResult r = services_->Run(EpisodeAddress() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kPrompt + "\r\n" + "第1集|上\t" + kPage + "a.html\r\n" + "},{\t" + kPage +
                       "b.html\r\n\r\n" + kPrompt);
}

TEST_F(Roads, ListDataAnswersOfEveryShape) {
  const std::string playInfo =
      "{\"data\": {\"videos\": [{\"is_trailer\": \"0\", \"v_id\": \"v\", \"v_title\": \"t\"}]}}";
  struct Case {
    const char* name;
    std::string listData;
    const char* seriesId;  // what the play-info request ends with, when the road goes on
    const char* failure;   // else a part of the failure report
  };
  // The QZOutputJson= prefix and the trailing "};" are removed by plain text replacement over the
  // whole answer, strings included. So "a};bQZOutputJson=c" becomes "a}bc", and a second ";" is
  // left over as a JSON error. A number prints as written and true prints as "True". Null, a
  // missing or wrongly cased cover_list, a non-array list and an object entry all give an empty
  // series id.
  const Case cases[] = {
      {"script assignment", "QZOutputJson={\"results\": [{\"fields\": {\"cover_list\": [\"c1\", \"c2\"]}}]};",
       "c1", nullptr},
      {"bare object", "{\"results\": [{\"fields\": {\"cover_list\": [\"c1\"]}}]}", "c1", nullptr},
      {"fields held in a string", "{\"results\": [{\"fields\": \"{\\\"cover_list\\\": [\\\"c3\\\"]}\"}]}",
       "c3", nullptr},
      {"only the first result counts", "{\"results\": [{\"fields\": {\"cover_list\": [\"c4\"]}}, 7]}", "c4",
       nullptr},
      {"a number", "{\"results\": [{\"fields\": {\"cover_list\": [12]}}]}", "12", nullptr},
      {"a boolean", "{\"results\": [{\"fields\": {\"cover_list\": [true]}}]}", "True", nullptr},
      {"null", "{\"results\": [{\"fields\": {\"cover_list\": [null]}}]}", "", nullptr},
      {"no cover_list", "{\"results\": [{\"fields\": {\"Cover_list\": [\"x\"]}}]}", "", nullptr},
      {"cover_list not an array", "{\"results\": [{\"fields\": {\"cover_list\": \"x\"}}]}", "", nullptr},
      {"first entry an object", "{\"results\": [{\"fields\": {\"cover_list\": [{\"id\": 1}]}}]}", "",
       nullptr},
      {"replacements reach into strings",
       "{\"results\": [{\"fields\": {\"cover_list\": [\"a};bQZOutputJson=c\"]}}]}", "a%7Dbc",
       nullptr},  // "}" is escaped in the request target
      {"empty results", "QZOutputJson={\"results\": []};", nullptr, "first entry"},
      {"results in other letters", "{\"Results\": [{\"fields\": {}}]}", nullptr, "json::JsonError"},
      {"no fields", "{\"results\": [{\"other\": {}}]}", nullptr, "fields"},
      {"null fields", "{\"results\": [{\"fields\": null}]}", nullptr, "json::JsonError"},
      {"a semicolon left over", "QZOutputJson={\"results\": [{\"fields\": {\"cover_list\": [\"c\"]}}]};;",
       nullptr, "json::JsonError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptMainRoad(c.listData, playInfo);
    testing::ProcessResult r = services_->Run(EpisodeAddress() + "\n");
    // A failing shape must stop before any play-info output; otherwise the road finishes with
    // three requests and the expected series id.
    if (c.failure) {
      ExpectStoppedWithNothingPrinted(r, c.failure);
      continue;
    }
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, kPrompt + "\r\nt\t" + kPage + "v.html\r\n\r\n" + kPrompt);
    const std::vector<std::string> requests = services_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(TargetOf(requests[2]), kPlayInfoTarget + c.seriesId);
  }
}

TEST_F(Roads, CoverAddressGivesNumberedVideoIds) {
  services_->Script(
      {{"intl.localhost",
        {{"/cgi/cover",
          {"200 OK", "{\"data\": {\"cidInfo\": {\"video_ids_country\": [\"a1\", \"b2\", \"c3\"]}}}", {}}}}}});
  // The cid query value goes to /cgi/cover unchanged, still percent-escaped. Every other part of
  // the address is dropped from the request.
  const std::string address = services_->Origin("intl.localhost") + "/detail/x?lang=en&cid=ser%20ies";
  // Two addresses on standard input, then its end.
  testing::ProcessResult r = services_->Run(address + "\n" + address + "\r\n");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::string list =
      "01\t" + kPage + "a1.html\r\n" + "02\t" + kPage + "b2.html\r\n" + "03\t" + kPage + "c3.html\r\n";
  EXPECT_EQ(r.out, kPrompt + "\r\n" + list + "\r\n" + kPrompt + "\r\n" + list + "\r\n" + kPrompt);
  const std::vector<std::string> requests = services_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "GET /cgi/cover?cid=ser%20ies HTTP/1.1\r\nHost: intl.localhost:" +
                             services_->Port() + "\r\nConnection: Keep-Alive\r\n\r\n");
}

// With 100 ids the numbering is two digits up to 99 and then grows to 100. An address given as an
// argument is served once, and standard input is never read.
TEST_F(Roads, AnAddressGivenAsArgumentIsServedOnce) {
  std::string ids;
  for (int i = 1; i <= 100; ++i) ids += (i > 1 ? ",\"v" : "\"v") + std::to_string(i) + "\"";
  services_->Script(
      {{"intl.localhost",
        {{"/cgi/cover",
          {"200 OK", "{\"data\": {\"cidInfo\": {\"video_ids_country\": [" + ids + "]}}}", {}}}}}});
  testing::ProcessResult r =
      services_->Run("never read\n", {services_->Origin("intl.localhost") + "/?cid=s", "extra"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out.rfind(kPrompt + "\r\n01\t" + kPage + "v1.html\r\n", 0), 0u);
  const std::string end = "99\t" + kPage + "v99.html\r\n100\t" + kPage + "v100.html\r\n\r\n";
  ASSERT_GE(r.out.size(), end.size());
  EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << "no second prompt";
}

TEST_F(Roads, MobilePageIsReadFromTheMobileHostWithoutTrailers) {
  const std::string page =
      "<ul>\n"
      "<li class=\"item\"><a href=\"/x/cover/s.html?vid=m001\"><span class=\"title\">第1集</span></a></li>\n"
      "<li class=\"item\"><a href=\"/x/cover/s.html?vid=m900\"><span "
      "class=\"title\">预告：下集</span></a></li>\n"
      "<li class=\"item\"><a href=\"/x/cover/s.html?vid=m002\"><span class=\"title\">第2集</span></a></li>\n"
      "</ul>\n";
  // The page path on the intl host is fetched from the m. host with the mobile user agent. Entry
  // m900 is left out, and the rest are numbered 01 and 02 with no gap.
  services_->Script({{"m.intl.localhost", {{"/x/cover/s.html", {"200 OK", page, {}}}}}});
  testing::ProcessResult r = services_->Run(services_->Origin("intl.localhost") + "/x/cover/s.html\n");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, kPrompt + "\r\n" + "01\t" + kPage + "m001.html\r\n" + "02\t" + kPage +
                       "m002.html\r\n\r\n" + kPrompt);
  const std::vector<std::string> requests = services_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], "GET /x/cover/s.html HTTP/1.1\r\nHost: m.intl.localhost:" + services_->Port() +
                             "\r\nUser-Agent: " + kMobileUserAgent + "\r\nConnection: Keep-Alive\r\n\r\n");
}

TEST_F(Roads, CoverAnswersOfEveryShape) {
  struct Case {
    const char* name;
    std::string answer;
    std::string list;     // the entry lines, when the road succeeds
    const char* failure;  // else a part of the failure report
  };
  const std::string page = kPage;
  // Each element prints as JSON text. A number prints in its shortest form (100000.0 as 100000,
  // 25e-1 as 2.5, 1e15 as 1e+15), null prints as empty, and containers are indented two spaces per
  // level with CR LF breaks. A member with no value reads as null, and a repeated name keeps its
  // last value. A null, object or plain-string list fails, as do a wrapped data value, member
  // names in other letters and trailing text.
  const Case cases[] = {
      {"element kinds", "{\"data\": {\"cidInfo\": {\"video_ids_country\": [123, null, \"b\", {\"x\": 1}]}}}",
       "01\t" + page + "123.html\r\n02\t" + page + ".html\r\n03\t" + page + "b.html\r\n04\t" + page +
           "{\r\n  \"x\": 1\r\n}.html\r\n",
       nullptr},
      {"containers as elements: a member without a value, a repeated name, nested lists",
       "{\"data\": {\"cidInfo\": {\"video_ids_country\": [{\"a\":, \"b\": 1, \"b\": 2}, [[]], [\"x\", "
       "[2]]]}}}",
       "01\t" + page + "{\r\n  \"a\": null,\r\n  \"b\": 2\r\n}.html\r\n02\t" + page +
           "[\r\n  []\r\n].html\r\n03\t" + page + "[\r\n  \"x\",\r\n  [\r\n    2\r\n  ]\r\n].html\r\n",
       nullptr},
      {"numbers with a fraction or an exponent",
       "{\"data\": {\"cidInfo\": {\"video_ids_country\": [100000.0, 25e-1, 1E-4, 1e15]}}}",
       "01\t" + page + "100000.html\r\n02\t" + page + "2.5.html\r\n03\t" + page + "0.0001.html\r\n04\t" +
           page + "1e+15.html\r\n",
       nullptr},
      {"list held in a string",
       "{\"data\": {\"cidInfo\": {\"video_ids_country\": \"[\\\"s1\\\", \\\"s2\\\"]\"}}}",
       "01\t" + page + "s1.html\r\n02\t" + page + "s2.html\r\n", nullptr},
      {"empty list", "{\"data\": {\"cidInfo\": {\"video_ids_country\": []}}}", "", nullptr},
      {"null list", "{\"data\": {\"cidInfo\": {\"video_ids_country\": null}}}", "", "json::JsonError"},
      {"object list", "{\"data\": {\"cidInfo\": {\"video_ids_country\": {}}}}", "", "json::JsonError"},
      {"plain string list", "{\"data\": {\"cidInfo\": {\"video_ids_country\": \"abc\"}}}", "",
       "json::JsonError"},
      {"data held in a string", "{\"data\": \"{\\\"cidInfo\\\": {}}\"}", "", "json::JsonError"},
      {"member names differ in case", "{\"Data\": {\"cidInfo\": {\"video_ids_country\": []}}}", "",
       "json::JsonError"},
      {"text after the answer", "{\"data\": {\"cidInfo\": {\"video_ids_country\": []}}};", "",
       "json::JsonError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services_->Script({{"intl.localhost", {{"/cgi/cover", {"200 OK", c.answer, {}}}}}});
    testing::ProcessResult r = services_->Run(services_->Origin("intl.localhost") + "/v?cid=s\n");
    if (c.failure) {
      ExpectStoppedWithNothingPrinted(r, c.failure);
    } else {
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      EXPECT_EQ(r.out, kPrompt + "\r\n" + c.list + "\r\n" + kPrompt);
    }
  }
}

TEST_F(Roads, AnAddressNamingTheMobileHostIsFetchedUnchanged) {
  const std::string entry = "<li class=\"item\" href=x vid=e1 \"title\">t<\n";
  services_->Script({{"intl.localhost", {{"/p", {"200 OK", entry, {}}}}},
                     {"m.intl.localhost", {{"/p", {"200 OK", "", {}}}}}});
  // The mobile host's text stands in the query, so the address is not rewritten.
  const std::string address =
      services_->Origin("intl.localhost") + "/p?from=m.intl.localhost:" + services_->Port();
  testing::ProcessResult r = services_->Run(address + "\n");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, kPrompt + "\r\n01\t" + kPage + "e1.html\r\n\r\n" + kPrompt);
  const std::vector<std::string> requests = services_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("\r\nHost: intl.localhost:"), std::string::npos) << requests[0];
}

TEST_F(Roads, InternationalRoadFailuresStopTheToolWithNothingPrinted) {
  services_->Script({
      {"intl.localhost",
       {{"/cgi/cover",
         {"200 OK", "{\"data\": {\"cidInfo\": {\"video_ids_country\": [\"a\", \"b\", \"a\"]}}}", {}}}}},
      {"m.intl.localhost",
       {{"/m.html",
         {"200 OK",
          "<li class=\"item\" href=x vid=dup \"title\">1<\n<li class=\"item\" href=x vid=dup \"title\">2<\n",
          {}}}}},
  });
  // Both international roads reject a repeated id. The report names the first key seen twice: a
  // for the cover list and dup for the mobile page.
  ExpectStoppedWithNothingPrinted(services_->Run(services_->Origin("intl.localhost") + "/?cid=s\n"),
                                  "An item with the same key has already been added. Key: a");
  ExpectStoppedWithNothingPrinted(services_->Run(services_->Origin("intl.localhost") + "/m.html\n"),
                                  "An item with the same key has already been added. Key: dup");
}

TEST_F(Roads, ASecondRunOnTheSameCacheFolderMakesNoRevocationFetch) {
  services_->Script(
      {{"intl.localhost",
        {{"/cgi/cover", {"200 OK", "{\"data\": {\"cidInfo\": {\"video_ids_country\": [\"a1\"]}}}", {}}}}}});
  const std::string address = services_->Origin("intl.localhost") + "/detail/x?cid=s";
  const std::string expected = kPrompt + "\r\n01\t" + kPage + "a1.html\r\n\r\n";
  const long before = services_->RevocationRequests();
  // The cold run fills this test's cache folder. The warm run is given the same folder and must
  // answer from it with no OCSP request, while the cover data itself is fetched again.
  testing::ProcessResult cold = services_->Run("", {address});
  EXPECT_EQ(cold.out, expected) << cold.err;
  // An OCSP answer each for the leaf and the intermediate, which the server sent.
  EXPECT_EQ(services_->RevocationRequests() - before, 2);

  const long afterCold = services_->RevocationRequests();
  testing::ProcessResult warm = services_->Run("", {address});
  EXPECT_EQ(warm.out, expected) << warm.err;
  EXPECT_EQ(warm.exitStatus, 0);
  EXPECT_EQ(services_->RevocationRequests(), afterCold);
  EXPECT_EQ(services_->Requests().size(), 2u) << "both runs fetched the cover data";
}

TEST_F(Roads, AnUnusableCacheFolderChangesNothingTheUserSees) {
  services_->Script(
      {{"intl.localhost",
        {{"/cgi/cover", {"200 OK", "{\"data\": {\"cidInfo\": {\"video_ids_country\": [\"a1\"]}}}", {}}}}}});
  const std::string address = services_->Origin("intl.localhost") + "/detail/x?cid=s";
  const std::string blocked = services_->Directory() + "/a-file";
  testing::WriteFile(blocked, "in the way");
  // In each case the cache folder cannot be made or found. The output must still be complete, and
  // each run needs both OCSP fetches because nothing can be held.
  const std::map<std::string, std::string> cases[] = {
      {{"XDG_CACHE_HOME", blocked}},                        // a file where the folder would be made
      {{"XDG_CACHE_HOME", "relative"}, {"HOME", blocked}},  // no usable HOME either
      {{"XDG_CACHE_HOME", ""}},                             // and no HOME at all
  };
  for (const auto& overrides : cases) {
    // The trace label is the first override's value, plus the last one when two are set.
    SCOPED_TRACE(overrides.begin()->second + (overrides.size() > 1 ? " " + overrides.rbegin()->second : ""));
    const long before = services_->RevocationRequests();
    testing::ProcessResult r = services_->Run("", {address}, overrides);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kPrompt + "\r\n01\t" + kPage + "a1.html\r\n\r\n");
    EXPECT_EQ(services_->RevocationRequests() - before, 2) << "nothing held, nothing lost";
  }
}

// Valid UTF-8 whose only control characters are CR, LF and TAB, one report line followed by
// its call frames.
void ExpectCleanReport(const std::string& err) {
  // DecodeUtf8 returns the same bytes only when nothing had to be replaced, which proves the
  // report is valid UTF-8.
  EXPECT_EQ(text::DecodeUtf8(err), err) << "not UTF-8";
  for (std::size_t i = 0; i < err.size(); ++i) {
    const auto byte = static_cast<unsigned char>(err[i]);
    // C0 controls other than CR, LF and TAB count as a failure, and so does DEL.
    const bool c0 = (byte < 0x20 && byte != '\r' && byte != '\n' && byte != '\t') || byte == 0x7F;
    // C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F. So a C2 byte followed by a byte
    // below A0 is one of them.
    const bool c1 = byte == 0xC2 && i + 1 < err.size() && static_cast<unsigned char>(err[i + 1]) < 0xA0;
    EXPECT_FALSE(c0 || c1) << "control character at " << i;
  }
  // Skips the first line, the report line. Every later CR LF-ended line must be a call frame
  // starting with three spaces and "at Program.".
  std::size_t start = err.find("\r\n") + 2;
  for (std::size_t end; (end = err.find("\r\n", start)) != std::string::npos; start = end + 2)
    EXPECT_EQ(err.substr(start, 14), "   at Program.") << "a line the tool did not write";
}

TEST_F(Roads, ServerTextReachesStandardErrorCleanAndShort) {
  // Terminal control sequences, a CR LF followed by a fake report line, and an encoded C1 control.
  // Each control byte or C1 pair must come out as one U+FFFD in the report.
  const std::string forged = "\x1B]0;owned\x07\x1B[2J\r\nUnhandled Exception: forged\xC2\x9B";
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    Answer cover;
    std::string shown;  // a part of the report
  };
  // The fake report line survives only as text on the real report line, because its CR and LF
  // became U+FFFD. Valid "é" passes through. A 2 MiB key (2u << 20) is cut to 200 characters plus
  // an ellipsis, E2 80 A6.
  const Case cases[] = {
      {"repeated id",
       {"200 OK",
        "{\"data\": {\"cidInfo\": {\"video_ids_country\": [" + JsonQuote(forged) + ", " + JsonQuote(forged) +
            "]}}}",
        {}},
       "Key: " + fffd + "]0;owned" + fffd + fffd + "[2J" + fffd + fffd + "Unhandled Exception: forged" +
           fffd},
      {"member name in a JSON failure",
       {"200 OK", "{\"data\": {" + JsonQuote(forged) + ": tru}}", {}},
       "Path 'data['" + fffd + "]0;owned"},
      {"reason phrase",
       {"404 Introuvable \xC3\xA9 \xC2\x9B"
        "1m",
        "",
        {}},
       "(404) Introuvable \xC3\xA9 " + fffd + "1m."},
      {"huge repeated id",
       {"200 OK",
        "{\"data\": {\"cidInfo\": {\"video_ids_country\": [\"" + std::string(2u << 20, 'k') + "\", \"" +
            std::string(2u << 20, 'k') + "\"]}}}",
        {}},
       "Key: " + std::string(200, 'k') + "\xE2\x80\xA6\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services_->Script({{"intl.localhost", {{"/cgi/cover", c.cover}}}});
    const testing::ProcessResult r = services_->Run(services_->Origin("intl.localhost") + "/?cid=s\n");
    ExpectStoppedWithNothingPrinted(r, c.shown);
    ExpectCleanReport(r.err);
    // Even with two 2 MiB keys the whole report stays under 2000 bytes.
    EXPECT_LT(r.err.size(), 2000u);
  }
}

TEST_F(Roads, AServerCertificateForAnotherNameStopsTheTool) {
  services_->Script({});
  // The services' certificate names hosts, not the loopback address.
  testing::ProcessResult r = services_->Run("https://127.0.0.1:" + services_->Port() + "/x\n");
  ExpectStoppedWithNothingPrinted(r, "The SSL connection could not be established, see inner exception.");
  EXPECT_NE(r.err.find("The remote certificate is invalid according to the validation procedure."),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(services_->Requests().empty()) << "no request crosses a refused handshake";
}

}  // namespace
}  // namespace eplist::e2e
