// Fuzzes plat::SplitCommandLine with the input read as 16-bit units.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/arg_split.h"

namespace {

[[noreturn]] void Fail(const char* AWhat) {
  std::fprintf(stderr, "fuzz_arg_split: %s\n", AWhat);
  std::abort();
}

bool IsBlank(wchar_t C) {
  return C >= 1 && C <= 32;
}

// The splitting rules stated in arg_split.h, written as plainly as possible:
// a quote toggles the quoted state and is dropped, an unquoted blank ends a
// word, an empty word is dropped.
std::vector<std::wstring> ReferenceSplit(const std::wstring& ALine) {
  std::vector<std::wstring> Words;
  std::wstring Word;
  bool Quoted = false;
  for (wchar_t C : ALine) {
    if (C == L'"') {
      Quoted = !Quoted;
    } else if (!Quoted && IsBlank(C)) {
      if (!Word.empty()) Words.push_back(Word);
      Word.clear();
    } else {
      Word += C;
    }
  }
  if (!Word.empty()) Words.push_back(Word);
  return Words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  // Little-endian units, as a Windows command line holds them; an odd last byte is dropped.
  std::wstring Line;
  for (std::size_t I = 0; I + 1 < ASize; I += 2)
    Line += static_cast<wchar_t>(AData[I] | static_cast<unsigned>(AData[I + 1]) << 8);

  const std::vector<std::wstring> Words = plat::SplitCommandLine(Line);
  const bool HadQuote = Line.find(L'"') != std::wstring::npos;
  for (const std::wstring& Word : Words) {
    if (Word.empty()) Fail("empty word");
    for (wchar_t C : Word) {
      if (C == L'"') Fail("quote inside a word");
      if (!HadQuote && IsBlank(C)) Fail("blank inside a word although the line has no quote");
    }
  }
  if (plat::SplitCommandLine(Line) != Words) Fail("second split differs");
  if (ReferenceSplit(Line) != Words) Fail("split differs from the reference rules");
  return 0;
}
