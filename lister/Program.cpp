#include "lister/Program.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "certs/revocation_check.h"
#include "console/console.h"
#include "json/json.h"
#include "lister/Endpoints.h"
#include "lister/FailureReport.h"
#include "lister/PlayInfoAnswer.h"
#include "patterns/patterns.h"
#include "settings/settings.h"
#include "text/text.h"

namespace eplist {
namespace {

constexpr std::string_view kPrompt = "请输入任意一集在线视频地址：";
constexpr std::string_view kTrailerWord = "预告";
constexpr const char* kMobileUserAgentLine =
    "User-Agent:Mozilla/5.0 (iPhone; CPU iPhone OS 10_3 like Mac OS X) AppleWebKit/602.1.50 (KHTML, like "
    "Gecko) CriOS/56.0.2924.75 Mobile/14E5239e Safari/602.1";

using text::ReplaceAll;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

void Program::Main(const std::vector<std::string>& args) {
  // The lines of a list are gathered and passed on when the list ends; the prompt and the
  // empty line after the address go out at once.
  console::LineBuffer list(stdout);
  try {
    http::SetServerCertificateValidationCallback(&CertificateValidationCallback);
    console::LineReader input(stdin);
    for (;;) {
      console::WriteLine(stdout, kPrompt);
      std::string url;
      if (!args.empty()) {
        url = args[0];
      } else if (std::optional<std::string> line = input.ReadLine()) {
        url = std::move(*line);
      } else {
        std::exit(0);  // end of input: nothing more to serve
      }
      console::WriteLine(stdout, "");
      EpisodeMap map = GetVoraQuanji(url);
      const std::string prefix = PageAddressPrefix();
      for (const auto& [videoId, label] : map.Entries())
        list.Add({label.value_or(std::string_view()), "\t", prefix, videoId, ".html"});
      list.Add({});
      list.Flush();
      if (!args.empty()) std::exit(0);  // an address from the command line is served once
    }
  } catch (...) {
    // Whatever a failure carries, standard error gets valid UTF-8 with no controls but line ends and TAB.
    const std::string report = text::CleanTerminalText(DescribeUnhandled(std::current_exception()));
    try {
      list.Flush();  // nothing gathered is lost before the report
    } catch (...) {
    }
    try {
      console::WriteLine(stderr, report);
    } catch (...) {
    }
    std::exit(1);
  }
}

bool Program::CertificateValidationCallback(const http::RequestInfo& /*sender*/, X509* certificate,
                                            STACK_OF(X509) * /*chain*/,
                                            http::SslPolicyErrors sslPolicyErrors) {
  CallFrame frame("CertificateValidationCallback");
  if (sslPolicyErrors != http::SslPolicyErrors::None) return false;
  // The TLS layer owns `certificate` only for this call; the chain check holds a reference
  // of its own while it works (not an X509_dup copy: nothing changes the certificate, and a
  // copy costs more than a warm check).
  return certs::BuildAndVerifyChain(certificate) == certs::ChainVerdict::Valid;
}

EpisodeMap Program::GetVoraQuanji(const std::string& url) {
  CallFrame frame("GetVoraQuanji");
  EpisodeMap map;
  const std::string& intlSiteHost = settings::Current().intlSiteHost;
  if (!Contains(url, intlSiteHost))
    PlayInfoRoute(url, map);
  else if (Contains(url, "cid="))
    CoverRoute(url, map);
  else
    MobilePageRoute(url, map);
  return map;
}

std::string Program::GetWebSource(const std::string& url, const std::string& headers, int TimeOut) {
  CallFrame frame("GetWebSource");
  return text::DecodeBody(http::Get(url, headers, TimeOut));
}

std::optional<std::string> Program::GetVoraListId(const std::string& vid) {
  CallFrame frame("GetVoraListId");
  std::string answer = GetWebSource(ListDataEndpoint() + vid, "", 60000);
  answer = ReplaceAll(answer, "QZOutputJson=", "");
  answer = ReplaceAll(answer, "};", "}");
  const json::Document root = json::ParseObject(std::move(answer));
  const json::Node& firstResult = json::FirstEntry(json::PathLookup(&root.root(), "results"));
  const json::Node& fields = RequiredMember(json::PathLookup(&firstResult, "fields"), "fields");
  const json::Document fieldsObject = json::ParseObject(json::NodeText(fields));
  try {
    return json::ValueText(&json::FirstEntry(json::MemberLookup(&fieldsObject.root(), "cover_list")));
  } catch (...) {
    // The one failure the tool handles: a video without a series gets the empty series id.
    ForgetCallFrames();
    return std::string();
  }
}

std::vector<std::string> Program::GetJsonStrtx(const std::string& ArrayStr) {
  std::string compact = ReplaceAll(ArrayStr, "\r\n", "");
  compact = ReplaceAll(compact, " ", "");
  compact = ReplaceAll(compact, "[", "");
  compact = ReplaceAll(compact, "]", "");
  compact = ReplaceAll(compact, "},{", "}|{");
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t bar; (bar = compact.find('|', start)) != std::string::npos; start = bar + 1)
    pieces.push_back(compact.substr(start, bar - start));
  pieces.push_back(compact.substr(start));
  return pieces;
}

std::string Program::GetQueryString(const std::string& name, const std::string& url) {
  // The pairs that the pattern (^|&)?(\w+)=([^&]+)(&|$)? finds, scanned in one linear pass:
  // a key is the run of word characters before an "=" that a non-"&" follows.
  constexpr std::size_t kNone = std::string::npos;
  std::size_t pos = 0;
  std::size_t runStart = kNone;
  while (pos < url.size()) {
    const std::size_t at = pos;
    const char32_t c = text::NextCodePoint(url, pos);
    if (c == U'=' && runStart != kNone && pos < url.size() && url[pos] != '&') {
      const std::size_t valueEnd = std::min(url.find('&', pos), url.size());
      if (std::string_view(url).substr(runStart, at - runStart) == name)
        return url.substr(pos, valueEnd - pos);
      if (valueEnd == url.size()) break;
      pos = valueEnd + 1;
      runStart = kNone;
      continue;
    }
    if (text::IsWordChar(c)) {
      if (runStart == kNone) runStart = at;
    } else {
      runStart = kNone;
    }
  }
  return std::string();
}

void Program::PlayInfoRoute(const std::string& url, EpisodeMap& map) {
  CallFrame frame("PlayInfoRoute");
  std::string vid = patterns::VideoIdSpanOfCleanedPage(GetWebSource(url, "", 60000));
  for (std::string_view marker : {"vid=", "&ptag='", "&"}) vid = ReplaceAll(vid, marker, "");

  const std::optional<std::string> seriesId = GetVoraListId(vid);
  ReadPlayInfoAnswer(GetWebSource(PlayInfoEndpoint() + seriesId.value_or(""), "", 60000), map);
}

void Program::CoverRoute(const std::string& url, EpisodeMap& map) {
  CallFrame frame("CoverRoute");
  const std::string seriesId = GetQueryString("cid", url);
  std::string answer = GetWebSource(CoverEndpoint() + seriesId, "", 60000);
  const json::Document root = json::ParseObject(std::move(answer));
  const json::Node* data = json::MemberLookup(&root.root(), "data");
  const json::Node* cidInfo = json::MemberLookup(data, "cidInfo");
  const json::Node& videoIds =
      RequiredMember(json::MemberLookup(cidInfo, "video_ids_country"), "video_ids_country");
  // An array's node text reads back as the same elements in the same order, whose node texts
  // are its elements' own: the array is read where it stands. Any other node goes through
  // its text, as a string that holds an array must.
  json::Document reparsed;
  const json::Node* list = &videoIds;
  if (videoIds.kind() != json::Kind::Array) {
    reparsed = json::ParseArray(json::NodeText(videoIds));
    list = &reparsed.root();
  }
  map.Reserve(list->elements().size());
  long long count = 1;
  for (const json::Node& element : list->elements()) {
    if (element.kind() == json::Kind::String) {
      map.Insert(element.text(), SequenceLabel(count++));  // its node text, without a copy
    } else {
      map.Insert(json::NodeText(element), SequenceLabel(count++));
    }
  }
}

void Program::MobilePageRoute(const std::string& url, EpisodeMap& map) {
  CallFrame frame("MobilePageRoute");
  const std::string& host = settings::Current().intlSiteHost;
  const std::string address = Contains(url, "m." + host) ? url : ReplaceAll(url, "//" + host, "//m." + host);
  const std::string page = GetWebSource(address, kMobileUserAgentLine, 60000);
  long long count = 1;
  patterns::EntryMatcher matches(page);
  while (const std::optional<patterns::EntryMatch> entry = matches.Next()) {
    if (Contains(entry->title, kTrailerWord)) continue;
    map.Insert(entry->videoId, SequenceLabel(count++));
  }
}

}  // namespace eplist
