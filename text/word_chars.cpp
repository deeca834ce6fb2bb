#include <utf8proc.h>

#include <bitset>

#include "text/text.h"

namespace eplist::text {
namespace {

using WordTable = std::bitset<0x10000>;

WordTable BuildWordTable() {
  WordTable table;
  for (char32_t cp = 0; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
      case UTF8PROC_CATEGORY_LU:
      case UTF8PROC_CATEGORY_LL:
      case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM:
      case UTF8PROC_CATEGORY_LO:
      case UTF8PROC_CATEGORY_MN:
      case UTF8PROC_CATEGORY_ND:
      case UTF8PROC_CATEGORY_PC:
        table.set(cp);
        break;
      default:
        break;
    }
  }
  return table;
}

}  // namespace

bool IsWordChar(char32_t codePoint) {
  static const WordTable table = BuildWordTable();
  return codePoint < 0x10000 && table.test(codePoint);
}

}  // namespace eplist::text
