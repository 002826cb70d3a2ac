#include "platform/arg_split.h"

namespace plat {

std::vector<std::wstring> SplitCommandLine(const std::wstring& ALine) {
  std::vector<std::wstring> Words;
  std::size_t I = 0;
  const std::size_t N = ALine.size();
  auto IsBlank = [](wchar_t C) { return C >= 1 && C <= 32; };
  while (true) {
    while (I < N) {
      if (IsBlank(ALine[I])) {
        ++I;
      } else if (ALine[I] == L'"' && I + 1 < N && ALine[I + 1] == L'"') {
        I += 2;  // an empty pair where a word would begin
      } else {
        break;
      }
    }
    if (I >= N) break;
    std::wstring Word;
    bool Quoted = false;
    while (I < N && (Quoted || !IsBlank(ALine[I]))) {
      if (ALine[I] == L'"') {
        Quoted = !Quoted;
      } else {
        Word += ALine[I];
      }
      ++I;
    }
    // A word made only of quotes (such as """") adds nothing.
    if (!Word.empty()) Words.push_back(std::move(Word));
  }
  return Words;
}

}  // namespace plat
