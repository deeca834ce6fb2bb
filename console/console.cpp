#include "console/console.h"

#include <unistd.h>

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

namespace {

[[noreturn]] void ThrowWriteError() {
  const int error = errno != 0 ? errno : EIO;
  throw std::system_error(error, std::generic_category(), "cannot write to the console");
}

}  // namespace

void WriteLine(std::FILE* stream, std::string_view line) {
  errno = 0;
  const bool ok = std::fwrite(line.data(), 1, line.size(), stream) == line.size() &&
                  std::fwrite("\r\n", 1, 2, stream) == 2 && std::fflush(stream) == 0;
  if (!ok) ThrowWriteError();
}

LineBuffer::LineBuffer(std::FILE* stream) : stream_(stream) {}

void LineBuffer::Add(std::initializer_list<std::string_view> parts) {
  // Room for a whole write at once: the buffer never moves to grow, and only the pages that
  // lines fill are ever touched.
  if (buffer_.capacity() < kWriteAt) buffer_.reserve(kWriteAt + kRoomForLastLine);
  for (std::string_view part : parts) buffer_ += part;
  buffer_ += "\r\n";
  if (buffer_.size() >= kWriteAt) WriteGathered();
}

void LineBuffer::WriteGathered() {
  // Straight to the descriptor, after whatever the stream holds: one system call for the
  // whole buffer, where the stream would split it at its own block size.
  errno = 0;
  bool ok = std::fflush(stream_) == 0;
  const int fd = ok ? fileno(stream_) : -1;
  if (ok && fd >= 0) {
    for (std::size_t done = 0; ok && done < buffer_.size();) {
      const ssize_t n = ::write(fd, buffer_.data() + done, buffer_.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        ok = false;
      }
    }
  } else if (ok) {
    ok = std::fwrite(buffer_.data(), 1, buffer_.size(), stream_) == buffer_.size();
  }
  buffer_.clear();  // after a failure nothing is written twice
  if (!ok) ThrowWriteError();
}

void LineBuffer::Flush() {
  if (!buffer_.empty()) WriteGathered();
  errno = 0;
  if (std::fflush(stream_) != 0) ThrowWriteError();
}

}  // namespace eplist::console
