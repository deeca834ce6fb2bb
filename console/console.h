// Line-oriented console: UTF-8 lines, each written line ends with CR LF and is flushed at once.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace eplist::console {

// Reads lines from a stream; a line ends at CR, LF or CR LF, and the end is not part of it.
// Invalid UTF-8 becomes U+FFFD. Nothing is trimmed.
class LineReader {
 public:
  explicit LineReader(std::FILE* stream);
  // The next line, or nothing when the input has ended; std::system_error when a read fails.
  std::optional<std::string> ReadLine();

 private:
  std::FILE* stream_;
};

// Writes `line` and CR LF to `stream` and flushes; throws std::system_error on a write failure.
void WriteLine(std::FILE* stream, std::string_view line);

}  // namespace eplist::console
