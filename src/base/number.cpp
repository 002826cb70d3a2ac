#include "base/number.h"

#include <utility>

std::string AsciiLower(std::string AText) {
  for (char& C : AText)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return AText;
}

bool ReadInt64(const std::string& AText, std::int64_t& AValue) {
  std::size_t I = 0;
  const std::size_t N = AText.size();
  while (I < N && AText[I] == ' ') ++I;
  bool Negative = false;
  if (I < N && (AText[I] == '-' || AText[I] == '+')) Negative = AText[I++] == '-';
  bool Hex = false;
  if (I < N && (AText[I] == '$' || AText[I] == 'x' || AText[I] == 'X')) {
    Hex = true;
    ++I;
  } else if (I + 1 < N && AText[I] == '0' && (AText[I + 1] == 'x' || AText[I + 1] == 'X')) {
    Hex = true;
    I += 2;
  }
  if (I >= N) return false;
  std::uint64_t Value = 0;
  if (Hex) {
    int Significant = 0;
    for (; I < N; ++I) {
      const char C = AText[I];
      int Digit;
      if (C >= '0' && C <= '9')
        Digit = C - '0';
      else if (C >= 'a' && C <= 'f')
        Digit = C - 'a' + 10;
      else if (C >= 'A' && C <= 'F')
        Digit = C - 'A' + 10;
      else
        return false;
      if (Significant > 0 || Digit != 0) ++Significant;
      if (Significant > 16) return false;
      Value = Value << 4 | static_cast<std::uint64_t>(Digit);
    }
  } else {
    const std::uint64_t Limit = Negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; I < N; ++I) {
      const char C = AText[I];
      if (C < '0' || C > '9') return false;
      const std::uint64_t Digit = static_cast<std::uint64_t>(C - '0');
      if (Value > (Limit - Digit) / 10) return false;
      Value = Value * 10 + Digit;
    }
  }
  // Two's complement throughout, so a hexadecimal pattern with the top bit set is negative.
  AValue = static_cast<std::int64_t>(Negative ? 0 - Value : Value);
  return true;
}

bool ReadSize(const std::string& AText, std::int64_t& AValue) {
  if (ReadInt64(AText, AValue)) return true;
  std::string Text = AsciiLower(AText);
  if (!Text.empty() && Text.back() == 'b') Text.pop_back();
  if (Text.empty()) return false;
  int Shift;
  switch (Text.back()) {
    case 'k':
      Shift = 10;
      break;
    case 'm':
      Shift = 20;
      break;
    case 'g':
      Shift = 30;
      break;
    case 't':
      Shift = 40;
      break;
    default:
      return false;
  }
  Text.pop_back();
  // Only a decimal number takes a suffix.
  std::size_t First = Text.find_first_not_of(' ');
  if (First == std::string::npos) return false;
  if (Text[First] == '-' || Text[First] == '+') ++First;
  if (First >= Text.size() || Text[First] < '0' || Text[First] > '9') return false;
  if (Text.compare(First, 2, "0x") == 0) return false;
  std::int64_t Number;
  if (!ReadInt64(Text, Number)) return false;
  std::int64_t Scaled;
  if (__builtin_mul_overflow(Number, std::int64_t{1} << Shift, &Scaled)) return false;
  AValue = Scaled;
  return true;
}

bool ReadDuration(const std::string& AText, std::int64_t& ASeconds) {
  std::string Text = AsciiLower(AText);
  std::int64_t Unit = 1;
  if (!Text.empty()) {
    const char Suffix = Text.back();
    for (const auto& [Letter, Seconds] :
         {std::pair{'s', 1}, std::pair{'m', 60}, std::pair{'h', 3600}, std::pair{'d', 86400}})
      if (Suffix == Letter) {
        Unit = Seconds;
        Text.pop_back();
      }
  }
  // Digits only: no sign, no spaces, no hexadecimal.
  if (Text.empty() || Text.find_first_not_of("0123456789") != std::string::npos) return false;
  std::int64_t Number = 0;
  if (!ReadInt64(Text, Number)) return false;
  return !__builtin_mul_overflow(Number, Unit, &ASeconds);
}
