#include <utf8proc.h>

#include <array>
#include <atomic>
#include <bitset>
#include <mutex>

#include "text/text.h"

namespace eplist::text {
namespace {

// The Basic Multilingual Plane in blocks of 256 code points, each classified on first use:
// a page of ASCII ids needs one block, not 65,536 category lookups.
constexpr char32_t kBlockSize = 256;
constexpr std::size_t kBlocks = 0x10000 / kBlockSize;

struct WordTable {
  std::array<std::atomic<bool>, kBlocks> filled{};
  std::array<std::bitset<kBlockSize>, kBlocks> words;
  std::mutex filling;
};

bool IsWordCategory(char32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;  // surrogate halves are never word characters
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsWordChar(char32_t codePoint) {
  if (codePoint < 0x80) return IsAsciiWordChar(static_cast<char>(codePoint));
  if (codePoint >= 0x10000) return false;
  static WordTable table;
  const std::size_t block = codePoint / kBlockSize;
  // std::call_once would cost more than the lookup on every call; a flag read is enough.
  if (!table.filled[block].load(std::memory_order_acquire)) {
    const std::lock_guard lock(table.filling);
    if (!table.filled[block].load(std::memory_order_relaxed)) {
      for (char32_t i = 0; i < kBlockSize; ++i)
        table.words[block][i] = IsWordCategory(static_cast<char32_t>(block * kBlockSize + i));
      table.filled[block].store(true, std::memory_order_release);
    }
  }
  return table.words[block][codePoint % kBlockSize];
}

}  // namespace eplist::text
