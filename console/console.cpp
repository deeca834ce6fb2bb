#include "console/console.h"
#include <cerrno>
#include <system_error>
#include "text/text.h"
namespace eplist::console {
LineReader::LineReader(std::FILE* stream) : stream_(stream) {}
std::optional<std::string> LineReader::ReadLine() {  // stub
  std::string line; int c; bool any = false;
  while ((c = std::getc(stream_)) != EOF) { any = true; if (c == '\n') return line; line.push_back(char(c)); }
  if (!any) return std::nullopt; return line;
}
void WriteLine(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream); std::fputs("\r\n", stream); std::fflush(stream);
}
}
