#include "console/console.h"

#include <cerrno>
#include <system_error>

#include "text/text.h"

namespace eplist::console {

LineReader::LineReader(std::FILE* stream) : stream_(stream) {}

std::optional<std::string> LineReader::ReadLine() {
  std::string raw;
  bool any = false;
  errno = 0;
  for (int c; (c = std::getc(stream_)) != EOF;) {
    any = true;
    if (c == '\n') return text::DecodeUtf8(raw);
    if (c == '\r') {
      // CR LF is one line end; a lone CR ends the line too.
      const int next = std::getc(stream_);
      if (next != '\n' && next != EOF) std::ungetc(next, stream_);
      return text::DecodeUtf8(raw);
    }
    raw.push_back(static_cast<char>(c));
  }
  // EOF is also what a failed read gives: that is not the end of the input.
  if (std::ferror(stream_)) {
    const int error = errno != 0 ? errno : EIO;
    throw std::system_error(error, std::generic_category(), "cannot read from the console");
  }
  if (!any) return std::nullopt;
  return text::DecodeUtf8(raw);
}

void WriteLine(std::FILE* stream, std::string_view line) {
  errno = 0;
  const bool ok = std::fwrite(line.data(), 1, line.size(), stream) == line.size() &&
                  std::fwrite("\r\n", 1, 2, stream) == 2 && std::fflush(stream) == 0;
  if (!ok) {
    const int error = errno != 0 ? errno : EIO;
    throw std::system_error(error, std::generic_category(), "cannot write to the console");
  }
}

}  // namespace eplist::console
