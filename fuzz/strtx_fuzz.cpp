// The array splitter on arbitrary text: its pieces joined with "|" give back the text after
// the same removals and the "},{" cut, done here by a plain reference.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "lister/Program.h"

namespace {

// Left to right, never searching inserted text.
std::string Replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, from.size()) == from) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string expected = input;
  for (std::string_view removed : {"\r\n", " ", "[", "]"}) expected = Replaced(expected, removed, "");
  expected = Replaced(expected, "},{", "}|{");

  const std::vector<std::string> pieces = eplist::Program::GetJsonStrtx(input);
  std::size_t bars = 0;
  for (char c : expected) bars += c == '|';
  fuzz::Check(pieces.size() == bars + 1, "piece count is not the bar count plus one", expected);
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) joined += '|';
    joined += pieces[i];
  }
  fuzz::Check(joined == expected, "pieces do not join to the transformed text", joined);
  return 0;
}
