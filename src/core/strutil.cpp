// String utilities (see strutil.h).
#include "core/strutil.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavro {

namespace {
constexpr std::size_t kMaxCutLength = 1199;  // the kept part of CutSubstring
}

int Tokenize(const std::string& text, const std::string& delimiters,
             std::vector<std::string>& tokens) {
  const std::size_t n = text.size();
  const bool quotes_split = delimiters.find('"') != std::string::npos;
  std::size_t pos = text.find_first_not_of(delimiters);
  while (pos != std::string::npos && pos < n) {
    std::size_t next;
    if (text[pos] == '"' && !quotes_split) {
      // A quote closes unless one backslash stands before it; two backslashes
      // escape each other and the quote closes.
      std::size_t q = pos + 1;
      for (;;) {
        q = text.find('"', q);
        if (q == std::string::npos) break;
        const bool one_backslash = text[q - 1] == '\\';
        const bool two_backslashes = one_backslash && q >= 2 && q - 2 > pos && text[q - 2] == '\\';
        if (!one_backslash || two_backslashes) break;
        ++q;
      }
      if (q == std::string::npos) {
        tokens.push_back(text.substr(pos));
        break;
      }
      tokens.push_back(text.substr(pos, q - pos + 1));
      next = q + 2;  // the character behind the closing quote is its terminator
    } else {
      std::size_t end = text.find_first_of(delimiters, pos);
      if (end == std::string::npos) end = n;
      tokens.push_back(text.substr(pos, end - pos));
      next = end + 1;
    }
    if (next >= n) break;
    pos = text.find_first_not_of(delimiters, next);
  }
  return static_cast<int>(tokens.size());
}

std::int32_t FindSubstring(const char* text, const char* pattern) {
  if (!text || !pattern) return 0;
  const char* hit = std::strstr(text, pattern);
  return hit ? static_cast<std::int32_t>(hit - text) : 0;
}

char* CutSubstring(char* buffer, std::int32_t start, std::int32_t length) {
  if (!buffer || start < 0 || length < 0) return buffer;
  const std::size_t text_length = std::strlen(buffer);
  const std::size_t from = static_cast<std::size_t>(start);
  std::size_t keep = 0;
  if (from < text_length) {
    keep = static_cast<std::size_t>(length) + 1;
    if (keep > text_length - from) keep = text_length - from;
    if (keep > kMaxCutLength) keep = kMaxCutLength;
    std::memmove(buffer, buffer + from, keep);
  }
  buffer[keep] = '\0';
  return buffer;
}

long long BytesLeft(std::FILE* file) {
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return LLONG_MAX;
  const long end = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
  return end < here ? LLONG_MAX : static_cast<long long>(end - here);
}

std::string PercentText(long long part, long long whole) {
  if (whole <= 0 || part <= 0) return "0";
  if (part >= whole) return "100";
  const double share = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
  // Decimals for two significant digits, then more until the text tells
  // the share from none and from all (a long long share of it needs at
  // most 17).
  int decimals = std::max(0, 1 - static_cast<int>(std::floor(std::log10(share))));
  char text[64];
  for (;; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, share);
    const double shown = std::strtod(text, nullptr);
    if ((shown > 0 && shown < 100) || decimals >= 20) break;
  }
  // Trailing zeros of the decimals say nothing.
  std::string result(text);
  if (result.find('.') != std::string::npos) {
    result.erase(result.find_last_not_of('0') + 1);
    if (result.back() == '.') result.pop_back();
  }
  return result;
}

}  // namespace tavro
