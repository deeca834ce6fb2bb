#include "lister/PlayInfoAnswer.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lister/Program.h"

namespace eplist {

namespace {

using json::Kind;
using json::Node;

// What the split removes from the whole text, and so from every name and text in it.
bool IsDropped(char c) { return c == ' ' || c == '[' || c == ']'; }

// `name` equals `wanted` once its dropped characters are gone.
bool SameAfterDrops(std::string_view name, std::string_view wanted) {
  // Drops only shorten a name, and `wanted` holds none: most names are settled by size.
  if (name.size() <= wanted.size()) return name == wanted;
  std::size_t j = 0;
  for (const char c : name) {
    if (IsDropped(c)) continue;
    if (j == wanted.size() || wanted[j] != c) return false;
    ++j;
  }
  return j == wanted.size();
}

void DropFrom(std::string& text) { std::erase_if(text, IsDropped); }

// The members that the road reads, as the round trip reads them back: for each name the last
// member whose name matches.
struct ReadMembers {
  const Node* isTrailer = nullptr;
  const Node* videoId = nullptr;
  const Node* title = nullptr;
};

ReadMembers FindReadMembers(const Node& video) {
  ReadMembers found;
  for (const json::Member& m : video.members()) {
    if (SameAfterDrops(m.first, "is_trailer")) {
      found.isTrailer = &m.second;
    } else if (SameAfterDrops(m.first, "v_id")) {
      found.videoId = &m.second;
    } else if (SameAfterDrops(m.first, "v_title")) {
      found.title = &m.second;
    }
  }
  return found;
}

// A member's value with an array's brackets gone.
const Node& MemberValue(const Node* member, const char* name) {
  const Node& value = RequiredMember(member, name);
  if (value.kind() != Kind::Array) return value;

  // The first non-array element, and whether there is a second one, at any depth.
  static const Node kNoValue = Node::MakeUndefined();
  const Node* only = nullptr;
  std::vector<std::span<const Node>> pending{value.elements()};
  while (!pending.empty()) {
    const std::span<const Node> elements = pending.back();
    pending.pop_back();
    for (std::size_t i = elements.size(); i-- > 0;) {
      const Node& e = elements[i];
      if (e.kind() == Kind::Array) {
        pending.push_back(e.elements());
      } else if (only != nullptr) {
        return value;  // two or more: the member stays an array
      } else {
        only = &e;
      }
    }
  }
  return only != nullptr ? *only : kNoValue;
}

// The value text of a member that is read, with the split's drops applied. A string with
// nothing to drop (most ids and titles) is viewed where it lies; anything else is copied.
class ReadText {
 public:
  ReadText(const Node* member, const char* name) {
    const Node& value = MemberValue(member, name);
    if (value.kind() == Kind::String && std::none_of(value.text().begin(), value.text().end(), IsDropped)) {
      view_ = value.text();
      return;
    }
    owned_ = json::ValueText(&value);
    if (owned_) {
      DropFrom(*owned_);
      view_ = *owned_;
    }
  }
  ReadText(const ReadText&) = delete;  // the view may point into the object itself
  ReadText& operator=(const ReadText&) = delete;

  std::optional<std::string_view> view() const { return view_; }

 private:
  std::optional<std::string> owned_;
  std::optional<std::string_view> view_;
};

void InsertVideo(const Node& video, EpisodeMap& map) {
  const ReadMembers members = FindReadMembers(video);
  if (ReadText(members.isTrailer, "is_trailer").view() == "1") return;
  const ReadText videoId(members.videoId, "v_id");
  const ReadText title(members.title, "v_title");
  map.Insert(videoId.view(), title.view());
}

// The round trip from the node text of `videos` on: split into pieces, one read per piece.
void InsertPieces(const std::string& videosText, EpisodeMap& map) {
  for (const std::string& piece : Program::GetJsonStrtx(videosText)) {
    const json::Document video = json::ParseObject(piece);
    if (json::ValueText(&RequiredMember(json::MemberLookup(&video.root(), "is_trailer"), "is_trailer")) ==
        "1")
      continue;
    std::optional<std::string> videoId =
        json::ValueText(&RequiredMember(json::MemberLookup(&video.root(), "v_id"), "v_id"));
    std::optional<std::string> title =
        json::ValueText(&RequiredMember(json::MemberLookup(&video.root(), "v_title"), "v_title"));
    map.Insert(videoId, std::move(title));
  }
}

// The node text of a container without its layout. The split removes every line break and
// blank of the layout, so it gives the same pieces, and a text that is not an object fails
// to read at the same first character; the indentation of a deep tree would be far larger
// than the answer.
std::string LayoutFreeText(const Node& node) {
  return node.kind() == Kind::Object || node.kind() == Kind::Array ? json::WriteCompact(node)
                                                                   : json::NodeText(node);
}

// A shape of the videos whose failure the direct reading leaves to the round trip.
struct LeftToRoundTrip {};

std::atomic<std::size_t> roundTripsTaken{0};

void InsertVideos(const Node& videos, EpisodeMap& map) {
  if (videos.kind() == Kind::Object) return InsertVideo(videos, map);
  if (videos.kind() != Kind::Array || videos.elements().empty()) throw LeftToRoundTrip{};
  map.Reserve(videos.elements().size());
  // Depth first, in order, without recursion.
  std::vector<std::span<const Node>> pending{videos.elements()};
  while (!pending.empty()) {
    std::span<const Node>& rest = pending.back();
    if (rest.empty()) {
      pending.pop_back();
      continue;
    }
    const Node& video = rest.front();
    rest = rest.subspan(1);
    if (video.kind() == Kind::Array) {
      if (video.elements().empty()) throw LeftToRoundTrip{};
      pending.push_back(video.elements());
    } else if (video.kind() == Kind::Object) {
      InsertVideo(video, map);
    } else {
      throw LeftToRoundTrip{};
    }
  }
}

}  // namespace

const json::Node& RequiredMember(const json::Node* node, const char* name) {
  if (node == nullptr) throw json::JsonError(std::string("The answer has no member '") + name + "'.");
  return *node;
}

void ReadPlayInfoAnswer(std::string answer, EpisodeMap& map) {
  const json::Document root = json::ParseObject(std::move(answer));
  const Node& data = RequiredMember(json::MemberLookup(&root.root(), "data"), "data");
  // An object reads back from its node text as itself; any other `data` is read from its node
  // text, as the road reads it: a string's characters.
  std::optional<json::Document> reread;
  if (data.kind() != Kind::Object) reread = json::ParseObject(LayoutFreeText(data));
  const Node& videos =
      RequiredMember(json::MemberLookup(reread ? &reread->root() : &data, "videos"), "videos");
  try {
    InsertVideos(videos, map);
    return;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // Reported as the round trip reports it: read again that way, from a new map.
  }
  roundTripsTaken.fetch_add(1, std::memory_order_relaxed);
  map = EpisodeMap();
  InsertPieces(LayoutFreeText(videos), map);
}

std::size_t RoundTripsTaken() { return roundTripsTaken.load(std::memory_order_relaxed); }

void ReadPlayInfoAnswerBySplit(std::string answer, EpisodeMap& map) {
  const json::Document root = json::ParseObject(std::move(answer));
  const json::Document data =
      json::ParseObject(json::NodeText(RequiredMember(json::MemberLookup(&root.root(), "data"), "data")));
  InsertPieces(json::NodeText(RequiredMember(json::MemberLookup(&data.root(), "videos"), "videos")), map);
}

}  // namespace eplist
