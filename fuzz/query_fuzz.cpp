// The query-pair scan on arbitrary addresses: its answer is the value of the first pair
// that a backtracking engine finds for the pattern (^|&)?(\w+)=([^&]+)(&|$)? with that name.
// Input: the name, a NUL byte, then the address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "lister/Program.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t separator = input.find('\0');
  if (separator == std::string_view::npos) return 0;
  // The tool only ever passes valid UTF-8.
  const std::string name = eplist::text::DecodeUtf8(input.substr(0, separator));
  const std::string address = eplist::text::DecodeUtf8(input.substr(separator + 1));

  const std::string value = eplist::Program::GetQueryString(name, address);
  fuzz::Check(address.find(value) != std::string::npos, "value is not part of the address", value);
  if (!value.empty()) {
    fuzz::Check(address.find(name + "=" + value) != std::string::npos, "value does not follow name=", value);
    fuzz::Check(value.find('&') == std::string::npos, "value runs over an ampersand", value);
  }

  static fuzz::Regex<char16_t> pairs("(^|&)?(" + fuzz::WordClass() + "+)=([^&]+)(&|$)?", fuzz::Budget());
  const std::u16string units = fuzz::ToUtf16(address).units;
  const auto matches = fuzz::AllMatches(pairs, units);
  if (!matches) return 0;
  const std::u16string name16 = fuzz::ToUtf16(name).units;
  std::u16string expected;
  for (const auto& groups : *matches) {
    if (units.compare(groups[4], groups[5] - groups[4], name16) == 0) {
      expected = units.substr(groups[6], groups[7] - groups[6]);
      break;
    }
  }
  fuzz::Check(fuzz::ToUtf16(value).units == expected, "value differs from the backtracking engine's", value);
  return 0;
}
