// String utilities used by every control-file reader: Tokenize splits a line
// into tokens keeping quoted tokens whole, FindSubstring locates a pattern,
// CutSubstring keeps a stretch of a C string in place; and PercentText,
// a share for a message. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavro {

// Appends the tokens of text, split at any character of delimiters, to tokens
// and returns the list's new size. A token that starts with a double quote
// (when '"' is not a delimiter) runs through its closing, unescaped quote and
// keeps quotes and backslashes; the character right behind any token is
// consumed as its terminator. Runs of delimiters give no empty tokens.
int Tokenize(const std::string& text, const std::string& delimiters,
             std::vector<std::string>& tokens);

// Offset of the first occurrence of pattern in text, or 0 when absent (a hit
// at offset 0 also gives 0, so callers treat only results above 0 as hits).
std::int32_t FindSubstring(const char* text, const char* pattern);

// Keeps, in place, the characters at positions start..start+length inclusive
// (length + 1 characters, fewer where the text ends earlier, at most 1199).
// A negative start or length leaves the buffer unchanged. Never writes past
// the existing text's terminator.
char* CutSubstring(char* buffer, std::int32_t start, std::int32_t length);

// Bytes between the file's position and its end (the position is kept); the
// largest long long when the file cannot tell. A table of n entries needs at
// least n bytes, so this bounds what a count can ask to allocate.
long long BytesLeft(std::FILE* file);

// part of whole in percent, for a message, without the sign: two
// significant digits ("0.0022", "6.7", "33"), more where fewer would read
// as "0" for a part above 0 or as "100" for a part short of the whole
// ("99.997"); "0" and "100" only for none and all. A whole of 0 or below
// gives "0".
std::string PercentText(long long part, long long whole);

}  // namespace tavro
