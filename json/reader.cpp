#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/member_index.h"
#include "json/reader_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace eplist::json {

namespace {

enum class Root { Object, Array, Any };

// Objects up to this size are searched member by member for duplicates; larger ones get a
// hash index so that reading stays linear.
constexpr std::size_t kIndexFrom = 16;
// Excerpts of the input in messages stay short.
constexpr std::size_t kMaxNameInPath = 24;
constexpr std::size_t kMaxPath = 80;

// Bytes that a string copies as they are: printable ASCII except the quote and backslash.
constexpr std::array<bool, 256> MakePlainTable() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}
constexpr std::array<bool, 256> kPlain = MakePlainTable();

constexpr std::array<bool, 256> MakeSpaceTable() {
  std::array<bool, 256> t{};
  t[' '] = t['\n'] = t['\r'] = t['\t'] = true;
  return t;
}
constexpr std::array<bool, 256> kSpace = MakeSpaceTable();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the UTF-8 sequence at `at`; `valid` is false for an ill-formed one, whose
// returned length is then its maximal invalid subpart (at least one byte).
std::size_t Utf8Sequence(std::string_view s, std::size_t at, bool& valid) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 < 0x80) {
    valid = true;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if (b0 == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (b0 >= 0xE1 && b0 <= 0xEF) {
    need = 2;
  } else if (b0 == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else {
    valid = false;
    return 1;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (at + i >= s.size()) {
      valid = false;
      return i;
    }
    const auto b = static_cast<unsigned char>(s[at + i]);
    if (b < lo || b > hi) {
      valid = false;
      return i;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  valid = true;
  return need + 1;
}

// A member name as it appears in a path: plain names after a dot, others in brackets.
void AppendPathName(std::string& path, std::string_view name) {
  bool plain = !name.empty();
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!(IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80)) {
      plain = false;
    }
  }
  std::string shown(name);
  if (shown.size() > kMaxNameInPath) {
    std::size_t cut = kMaxNameInPath;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown = shown.substr(0, cut) + "...";
  }
  if (plain) {
    if (!path.empty()) path += '.';
    path += shown;
  } else {
    path += "['" + shown + "']";
  }
}

// Index of the first byte at or after `p` that a string cannot take as it is: the quote, the
// backslash, a control character or a byte of a multi-byte sequence.
std::size_t SkipPlain(std::string_view s, std::size_t p) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: the signed comparison with 0x20 also catches bytes from 0x80 up.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (p + 16 <= s.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + p));
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmplt_epi8(v, space));
    if (const int mask = _mm_movemask_epi8(special)) return p + static_cast<std::size_t>(__builtin_ctz(mask));
    p += 16;
  }
#endif
  while (p < s.size() && kPlain[static_cast<unsigned char>(s[p])]) ++p;
  return p;
}

class Parser {
 public:
  Parser(std::string_view text, internal::Arena& arena) : s_(text), arena_(arena) { stack_.reserve(32); }

  Node ParseRoot(Root want) {
    SkipSpace();
    if (p_ >= s_.size()) {
      Fail(want == Root::Array    ? "Unexpected end of input while reading an array"
           : want == Root::Object ? "Unexpected end of input while reading an object"
                                  : "Unexpected end of input while reading a value");
    }
    const char c = s_[p_];
    if (want == Root::Object && c != '{') {
      Fail("Error reading the root: expected an object ({) but found " + Describe(p_));
    }
    if (want == Root::Array && c != '[') {
      Fail("Error reading the root: expected an array ([) but found " + Describe(p_));
    }
    const Node root = ParseValue();
    SkipSpace();
    if (p_ < s_.size()) {
      Fail("Additional text encountered after finished reading JSON content: " + Describe(p_));
    }
    return root;
  }

 private:
  // An open container. Its members or elements gather at the end of members_ or values_
  // (shared by all open containers, inner ones after outer ones) until it closes and they
  // move to the arena in one piece.
  struct Frame {
    Frame(bool isObject, std::size_t at) : object(isObject), start(at) {}
    bool object;
    bool hasKey = false;
    bool pending = false;         // a value is due (for the path in messages)
    std::size_t last = SIZE_MAX;  // the member or element read last (for the path in messages)
    std::size_t start;            // where its members or elements begin
    std::size_t count = 0;
    std::string_view key;
    std::unique_ptr<internal::MemberIndex> index;
  };

  // Reads one value iteratively: containers go on an explicit stack bounded by kMaxDepth.
  Node ParseValue() {
    for (;;) {
      SkipSpace();
      Node value;
      const char c = Peek("while parsing value");
      if (c == '{' || c == '[') {
        if (stack_.size() >= kMaxDepth) {
          Fail("The maximum nesting depth of " + std::to_string(kMaxDepth) + " was exceeded");
        }
        ++p_;
        stack_.emplace_back(c == '{', c == '{' ? members_.size() : values_.size());
        SkipSpace();
        const char close = c == '{' ? '}' : ']';
        if (Peek(c == '{' ? "while reading an object" : "while reading an array") != close) {
          stack_.back().pending = true;
          if (c == '{') ReadMemberName();
          continue;  // now a value is due
        }
        ++p_;
        value = CloseTop();
      } else {
        value = ParseScalar();
      }

      // Attach the finished value to its container, then read the separator after it;
      // a closing bracket finishes that container, which is attached in turn.
      for (;;) {
        if (stack_.empty()) return value;
        Frame& f = stack_.back();
        if (f.object) {
          AddMember(f, value);
        } else {
          values_.push_back(value);
          f.last = f.count++;
        }
        f.pending = false;
        SkipSpace();
        const char d = Peek(f.object ? "while reading an object" : "while reading an array");
        if (d == ',') {
          ++p_;
          f.pending = true;
          if (f.object) ReadMemberName();
          break;
        }
        if (d != (f.object ? '}' : ']')) {
          Fail("After parsing a value an unexpected character was encountered: " + Describe(p_));
        }
        ++p_;
        value = CloseTop();
      }
    }
  }

  // Reads `"name":` and any members without a value that follow it, up to the next value.
  void ReadMemberName() {
    for (;;) {
      SkipSpace();
      Frame& f = stack_.back();
      if (Peek("while reading an object") != '"') {
        Fail("Invalid property identifier character: " + Describe(p_));
      }
      f.key = ReadString();
      f.hasKey = true;
      SkipSpace();
      if (Peek("after a property name") != ':') {
        Fail("Invalid character after parsing property name. Expected ':' but got: " + Describe(p_));
      }
      ++p_;
      SkipSpace();
      if (Peek("while parsing value") != ',') return;
      // "a":, - the member is there without a value, and another member must follow.
      AddMember(f, Node::MakeUndefined());
      ++p_;
      SkipSpace();
      if (Peek("while reading an object") != '"') {
        Fail("A member without a value must be followed by another member, but found " + Describe(p_));
      }
    }
  }

  void AddMember(Frame& f, const Node& value) {
    Member* members = members_.data() + f.start;
    std::size_t found = f.count;
    if (f.index) {
      found = f.index->Find(members, f.count, f.key);
    } else {
      for (std::size_t i = 0; i < f.count; ++i) {
        if (members[i].first == f.key) {
          found = i;
          break;
        }
      }
    }
    f.last = found;
    if (found < f.count) {
      members[found].second = value;  // the later one wins, in the earlier place
    } else {
      members_.push_back({f.key, value});
      ++f.count;
      if (f.index) {
        f.index->AddLast(members_.data() + f.start, f.count);
      } else if (f.count > kIndexFrom) {
        f.index = std::make_unique<internal::MemberIndex>();
        f.index->AddLast(members_.data() + f.start, f.count);
      }
    }
    f.key = {};
    f.hasKey = false;
  }

  template <typename T>
  std::span<const T> MoveToArena(std::vector<T>& gathered, std::size_t start, std::size_t count) {
    if (count == 0) return {};
    T* at = static_cast<T*>(arena_.Allocate(count * sizeof(T)));
    std::copy(gathered.begin() + static_cast<std::ptrdiff_t>(start),
              gathered.begin() + static_cast<std::ptrdiff_t>(start + count), at);
    gathered.resize(start);
    return {at, count};
  }

  Node CloseTop() {
    const Frame& f = stack_.back();
    const Node closed = f.object ? Node::MakeObject(MoveToArena(members_, f.start, f.count))
                                 : Node::MakeArray(MoveToArena(values_, f.start, f.count));
    stack_.pop_back();
    return closed;
  }

  Node ParseScalar() {
    const char c = s_[p_];
    if (c == '"') return Node::MakeString(ReadString());
    if (c == '-' || IsDigit(c)) return ParseNumber();
    if (c == 't' && s_.substr(p_, 4) == "true") {
      p_ += 4;
      return Node::MakeBoolean(true);
    }
    if (c == 'f' && s_.substr(p_, 5) == "false") {
      p_ += 5;
      return Node::MakeBoolean(false);
    }
    if (c == 'n' && s_.substr(p_, 4) == "null") {
      p_ += 4;
      return Node::MakeNull();
    }
    Fail("Unexpected character encountered while parsing value: " + Describe(p_));
  }

  Node ParseNumber() {
    const std::size_t start = p_;
    if (s_[p_] == '-') ++p_;
    if (p_ >= s_.size() || !IsDigit(s_[p_])) Fail("Invalid number: a digit must follow the minus sign");
    const std::size_t intStart = p_;
    if (s_[p_] == '0') {
      ++p_;
    } else {
      while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
    }
    const std::size_t intEnd = p_;
    std::size_t fracStart = p_;
    std::size_t fracEnd = p_;
    bool isFloat = false;
    if (p_ < s_.size() && s_[p_] == '.') {
      ++p_;
      if (p_ >= s_.size() || !IsDigit(s_[p_])) Fail("Invalid number: a digit must follow the decimal point");
      fracStart = p_;
      while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
      fracEnd = p_;
      isFloat = true;
    }
    long long exponent = 0;
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      bool negative = false;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) negative = s_[p_++] == '-';
      if (p_ >= s_.size() || !IsDigit(s_[p_])) Fail("Invalid number: a digit must follow the exponent mark");
      while (p_ < s_.size() && IsDigit(s_[p_])) {
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (s_[p_] - '0');
        ++p_;
      }
      if (negative) exponent = -exponent;
      isFloat = true;
    }
    const std::string_view literal = s_.substr(start, p_ - start);
    if (!isFloat) return Node::MakeInteger(literal == "-0" ? std::string_view("0") : literal);

    double value = 0;
    const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (ec == std::errc::result_out_of_range) {
      // Tell overflow from underflow by the decimal order of the first significant digit.
      long long order = 0;
      bool found = false;
      for (std::size_t i = intStart; i < intEnd && !found; ++i) {
        if (s_[i] != '0') {
          order = static_cast<long long>(intEnd - i);
          found = true;
        }
      }
      for (std::size_t i = fracStart; i < fracEnd && !found; ++i) {
        if (s_[i] != '0') {
          order = -static_cast<long long>(i - fracStart);
          found = true;
        }
      }
      if (found && order + exponent > 0) {
        p_ = start;
        Fail("The number is beyond the range of a double: " + Excerpt(start, literal.size()));
      }
      value = s_[start] == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != literal.data() + literal.size()) {
      p_ = start;
      Fail("Invalid number: " + Excerpt(start, literal.size()));
    }
    return Node::MakeFloat(value);
  }

  // Reads a string starting at its opening quote. A string that holds no escape and only
  // valid UTF-8 is a view of the text; any other is rewritten into the arena.
  std::string_view ReadString() {
    const std::size_t open = p_;
    const std::size_t first = ++p_;
    for (;;) {
      p_ = SkipPlain(s_, p_);
      if (p_ >= s_.size()) {
        p_ = open;
        Fail("Unterminated string: the closing quote is missing");
      }
      const auto c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') return s_.substr(first, p_++ - first);
      if (c < 0x80) break;  // an escape or a control character
      bool valid = false;
      const std::size_t len = Utf8Sequence(s_, p_, valid);
      if (!valid) break;
      p_ += len;
    }
    std::string& out = rewritten_;
    out.assign(s_.data() + first, p_ - first);
    ReadRestOfString(open, out);
    if (out.size() > UINT32_MAX) {
      p_ = open;
      Fail("The string is too long: more than 4 GiB");
    }
    char* at = static_cast<char*>(arena_.Allocate(out.size()));
    std::copy(out.begin(), out.end(), at);
    return {at, out.size()};
  }

  // The rest of a string that needs rewriting, up to and past its closing quote.
  void ReadRestOfString(std::size_t open, std::string& out) {
    for (;;) {
      const std::size_t run = p_;
      p_ = SkipPlain(s_, p_);
      out.append(s_.data() + run, p_ - run);
      if (p_ >= s_.size()) {
        p_ = open;
        Fail("Unterminated string: the closing quote is missing");
      }
      const auto c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        ++p_;
        return;
      }
      if (c == '\\') {
        ReadEscape(out);
      } else if (c < 0x20) {
        Fail("Bad control character in string: " + Describe(p_));
      } else {
        bool valid = false;
        const std::size_t len = Utf8Sequence(s_, p_, valid);
        if (valid) {
          out.append(s_.data() + p_, len);
        } else {
          out += "\xEF\xBF\xBD";
        }
        p_ += len;
      }
    }
  }
  void ReadEscape(std::string& out) {
    ++p_;
    if (p_ >= s_.size()) Fail("Unterminated string: it ends in an escape");
    const char c = s_[p_];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        ++p_;
        return;
      case 'b':
        out += '\b';
        ++p_;
        return;
      case 'f':
        out += '\f';
        ++p_;
        return;
      case 'n':
        out += '\n';
        ++p_;
        return;
      case 'r':
        out += '\r';
        ++p_;
        return;
      case 't':
        out += '\t';
        ++p_;
        return;
      case 'u':
        break;
      default:
        Fail("Bad JSON escape sequence: \\" + Describe(p_));
    }
    ++p_;
    int unit = Hex4(p_);
    if (unit < 0) Fail("Invalid Unicode escape: four hexadecimal digits must follow \\u");
    p_ += 4;
    char32_t cp = static_cast<char32_t>(unit);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const int low = p_ + 1 < s_.size() && s_[p_] == '\\' && s_[p_ + 1] == 'u' ? Hex4(p_ + 2) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        p_ += 6;
      } else {
        cp = 0xFFFD;  // a lone high surrogate; whatever follows is read on its own
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }

  int Hex4(std::size_t at) const {
    if (at + 4 > s_.size()) return -1;
    int v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int h = HexValue(s_[at + i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // White space and comments.
  void SkipSpace() {
    for (;;) {
      while (p_ < s_.size() && kSpace[static_cast<unsigned char>(s_[p_])]) ++p_;
      if (p_ >= s_.size() || s_[p_] != '/') return;
      const char next = p_ + 1 < s_.size() ? s_[p_ + 1] : '\0';
      if (next == '/') {
        const std::size_t end = s_.find_first_of("\r\n", p_ + 2);
        p_ = end == std::string_view::npos ? s_.size() : end;
      } else if (next == '*') {
        const std::size_t end = s_.find("*/", p_ + 2);
        if (end == std::string_view::npos) Fail("Unterminated comment: the closing */ is missing");
        p_ = end + 2;
      } else {
        Fail("Unexpected character encountered while parsing a comment: a / must be followed by / or *");
      }
    }
  }

  char Peek(const char* during) {
    if (p_ >= s_.size()) Fail(std::string("Unexpected end of input ") + during);
    return s_[p_];
  }

  // The character at `at` as it appears in a message: short and printable.
  std::string Describe(std::size_t at) const {
    if (at >= s_.size()) return "end of input";
    const auto c = static_cast<unsigned char>(s_[at]);
    if (c > 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
    bool valid = false;
    const std::size_t len = Utf8Sequence(s_, at, valid);
    char32_t cp = c;
    if (c >= 0x80 && valid) {
      // Decode for the message: invisible characters such as U+FEFF stay readable.
      cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s_[at + i]) & 0x3F);
    }
    char buf[24];
    if (c >= 0x80 && !valid) {
      std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
    } else {
      std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    }
    return buf;
  }

  std::string Excerpt(std::size_t at, std::size_t len) const {
    constexpr std::size_t kMax = 24;
    if (len <= kMax) return std::string(s_.substr(at, len));
    return std::string(s_.substr(at, kMax)) + "...";  // numbers are ASCII, so any cut is clean
  }

  std::string Path() const {
    std::string path;
    for (const Frame& f : stack_) {
      if (f.object) {
        if (f.hasKey) {
          AppendPathName(path, f.key);
        } else if (f.last < f.count) {
          AppendPathName(path, members_[f.start + f.last].first);
        }
      } else if (f.pending) {
        path += '[' + std::to_string(f.count) + ']';
      } else if (f.last < f.count) {
        path += '[' + std::to_string(f.last) + ']';
      }
      if (path.size() > kMaxPath) {
        path.resize(kMaxPath);
        while (!path.empty() && (static_cast<unsigned char>(path.back()) & 0xC0) == 0x80) path.pop_back();
        if (!path.empty() && static_cast<unsigned char>(path.back()) >= 0xC0) path.pop_back();
        return path + "...";
      }
    }
    return path;
  }

  [[noreturn]] void Fail(const std::string& what) const {
    // Line and position (1-based, in characters) of the offending character.
    std::size_t line = 1;
    std::size_t column = 1;
    const std::size_t end = p_ < s_.size() ? p_ : s_.size();
    for (std::size_t i = 0; i < end; ++i) {
      const char c = s_[i];
      if (c == '\n' || (c == '\r' && (i + 1 >= s_.size() || s_[i + 1] != '\n'))) {
        ++line;
        column = 1;
      } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        ++column;
      }
    }
    throw JsonError(what + ". Path '" + Path() + "', line " + std::to_string(line) + ", position " +
                    std::to_string(column) + ".");
  }

  std::string_view s_;
  std::size_t p_ = 0;
  internal::Arena& arena_;
  std::vector<Frame> stack_;
  std::vector<Node> values_;     // elements of the open arrays
  std::vector<Member> members_;  // members of the open objects
  std::string rewritten_;        // the string being rewritten
};

}  // namespace

namespace internal {

// The one way to a Document: the text goes into the document's storage first, so that
// every view the reader makes points into memory that the document owns.
class Reader {
 public:
  static Document Parse(std::string&& text, Root want) {
    Document document = Prepare(text.size());
    document.storage_->text = std::move(text);
    document.root_ = Parser(document.storage_->text, document.storage_->arena).ParseRoot(want);
    return document;
  }

  static Document Parse(std::string_view text, Root want) {
    Document document = Prepare(text.size());
    char* copy = static_cast<char*>(document.storage_->arena.Allocate(text.size()));
    std::copy(text.begin(), text.end(), copy);
    document.root_ = Parser({copy, text.size()}, document.storage_->arena).ParseRoot(want);
    return document;
  }

 private:
  static Document Prepare(std::size_t size) {
    if (size > UINT32_MAX) throw JsonError("The text is too long to read: more than 4 GiB");
    Document document;
    document.storage_ = std::make_unique<Storage>();
    return document;
  }
};

Document ParseAny(std::string_view text) { return Reader::Parse(text, Root::Any); }

}  // namespace internal

Document ParseObject(std::string&& text) { return internal::Reader::Parse(std::move(text), Root::Object); }
Document ParseObject(std::string_view text) { return internal::Reader::Parse(text, Root::Object); }
Document ParseArray(std::string&& text) { return internal::Reader::Parse(std::move(text), Root::Array); }
Document ParseArray(std::string_view text) { return internal::Reader::Parse(text, Root::Array); }

}  // namespace eplist::json
