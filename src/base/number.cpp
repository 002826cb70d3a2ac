#include "base/number.h"

#include <iterator>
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
  // KiB to TiB are K to T by their other name; a lone "i" without the B is no unit.
  const bool Iec = Text.size() >= 2 && Text.compare(Text.size() - 2, 2, "ib") == 0;
  if (Iec)
    Text.resize(Text.size() - 2);
  else if (!Text.empty() && Text.back() == 'b')
    Text.pop_back();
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

namespace {

// The time units, largest first.
constexpr std::pair<char, std::int64_t> kTimeUnits[] = {{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};

// A run of digits, no sign, no blank; false for none or one beyond 64 bits.
bool ReadDigits(const std::string& AText, std::int64_t& AValue) {
  if (AText.empty() || AText.find_first_not_of("0123456789") != std::string::npos) return false;
  return ReadInt64(AText, AValue);
}

bool AddScaled(std::int64_t ANumber, std::int64_t AUnit, std::int64_t& ATotal) {
  std::int64_t Scaled;
  return !__builtin_mul_overflow(ANumber, AUnit, &Scaled) && !__builtin_add_overflow(ATotal, Scaled, &ATotal);
}

// 90, or 90s, 30m, 1h30m, 2d12h: numbers each with a unit, each unit once
// and smaller than the one before it; a bare number alone is seconds.
bool ReadUnitRun(const std::string& AText, std::int64_t& ASeconds) {
  std::int64_t Total = 0;
  if (ReadDigits(AText, Total)) {
    ASeconds = Total;
    return true;
  }
  if (AText.empty()) return false;
  std::size_t Next = 0;  // the first unit this part may have
  std::size_t Start = 0;
  while (Start < AText.size()) {
    const std::size_t Letter = AText.find_first_not_of("0123456789", Start);
    if (Letter == std::string::npos) return false;
    std::size_t Unit = Next;
    while (Unit < std::size(kTimeUnits) && kTimeUnits[Unit].first != AText[Letter]) ++Unit;
    std::int64_t Number;
    if (Unit == std::size(kTimeUnits) || !ReadDigits(AText.substr(Start, Letter - Start), Number) ||
        !AddScaled(Number, kTimeUnits[Unit].second, Total))
      return false;
    Next = Unit + 1;
    Start = Letter + 1;
  }
  ASeconds = Total;
  return true;
}

// 1.5h, 0.25m: a decimal number of one unit (bare: seconds) that makes whole seconds.
bool ReadUnitDecimal(std::string AText, std::int64_t& ASeconds) {
  std::int64_t Unit = 1;
  for (const auto& [Letter, Seconds] : kTimeUnits)
    if (!AText.empty() && AText.back() == Letter) {
      Unit = Seconds;
      AText.pop_back();
      break;
    }
  const std::size_t Point = AText.find('.');
  if (Point == std::string::npos) return false;
  std::string Fraction = AText.substr(Point + 1);
  std::int64_t Whole;
  if (!ReadDigits(AText.substr(0, Point), Whole) || Fraction.empty() ||
      Fraction.find_first_not_of("0123456789") != std::string::npos)
    return false;
  Fraction.erase(Fraction.find_last_not_of('0') + 1);
  // No unit holds more than 2^7 or 5^2 in its seconds, so a fraction of more
  // significant digits never makes whole seconds.
  if (Fraction.size() > 7) return false;
  std::int64_t Part = 0, Scale = 1;
  if (!Fraction.empty() && !ReadDigits(Fraction, Part)) return false;
  for (std::size_t I = 0; I < Fraction.size(); ++I) Scale *= 10;
  if (Part * Unit % Scale != 0) return false;
  std::int64_t Total = Part * Unit / Scale;
  if (!AddScaled(Whole, Unit, Total)) return false;
  ASeconds = Total;
  return true;
}

// h:mm:ss, the hours of any length, the minutes and seconds two digits below 60.
bool ReadClockTime(const std::string& AText, std::int64_t& ASeconds) {
  const std::size_t First = AText.find(':');
  if (First == std::string::npos || AText.size() - First != 6 || AText[First + 3] != ':') return false;
  std::int64_t Hours, Minutes, Seconds;
  if (!ReadDigits(AText.substr(0, First), Hours) || !ReadDigits(AText.substr(First + 1, 2), Minutes) ||
      !ReadDigits(AText.substr(First + 4, 2), Seconds) || Minutes >= 60 || Seconds >= 60)
    return false;
  std::int64_t Total = Minutes * 60 + Seconds;
  if (!AddScaled(Hours, 3600, Total)) return false;
  ASeconds = Total;
  return true;
}

}  // namespace

bool ReadDuration(const std::string& AText, std::int64_t& ASeconds) {
  const std::string Text = AsciiLower(AText);
  return ReadUnitRun(Text, ASeconds) || ReadUnitDecimal(Text, ASeconds) || ReadClockTime(Text, ASeconds);
}
