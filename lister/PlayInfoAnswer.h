// The play-info answer's videos into the episode map.
//
// The road's own reading writes the `videos` node as indented text, splits that text into
// one piece per video (GetJsonStrtx) and reads every piece again. ReadPlayInfoAnswer reads the
// parsed videos directly and gives the same map wherever that round trip gives one:
// - every text read (titles, ids, is_trailer) and every member name loses its spaces, "["
//   and "]"; names that become equal keep the later member's value;
// - an array inside a video loses its brackets: with one element (after flattening nested
//   arrays) the member's value is that element, with none the member has no value, with
//   more the member is an array, which fails only when it is read;
// - arrays nested in `videos` are flattened into the list; `videos` given as one object is
//   one video;
// - `data` given as a string is read from its characters.
// Unlike the round trip, a video that holds "|" or "},{" in a text or a name, or an array,
// is read whole instead of breaking into pieces that fail.
// Every other failure is the round trip's, in its words: where the direct reading fails, or
// meets a shape it leaves to the round trip (an empty list, an element that is not an object,
// `videos` that is neither a list nor an object), the videos are read again by the round trip,
// whose failure (or list) is the outcome.
#pragma once

#include <cstddef>
#include <string>

#include "json/json.h"
#include "lister/EpisodeMap.h"

namespace eplist {

// A member that must be there; a missing one fails like any other malformed answer.
const json::Node& RequiredMember(const json::Node* node, const char* name);

// Reads the answer text and inserts every video that is not a trailer into `map`, which is
// empty (the road's new map).
void ReadPlayInfoAnswer(std::string answer, EpisodeMap& map);

// How many readings in this process have handed their videos to the round trip (for tests:
// an answer that the round trip lists must never need it).
std::size_t RoundTripsTaken();

// The same by the round trip of node text, split and reading again.
void ReadPlayInfoAnswerBySplit(std::string answer, EpisodeMap& map);

}  // namespace eplist
