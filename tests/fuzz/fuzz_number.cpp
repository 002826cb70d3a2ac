// Fuzzes the number readers: ReadInt64, ReadSize and ReadDuration must never
// crash, and must agree with std::from_chars on the plain number forms; a
// time read in one form reads the same in the others.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/number.h"

namespace {

[[noreturn]] void Fail(const char* AWhat, const std::string& AText) {
  std::fprintf(stderr, "fuzz_number: %s for \"%s\"\n", AWhat, AText.c_str());
  std::abort();
}

bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}
bool IsHexDigit(char C) {
  return IsDigit(C) || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

// Splits an optional sign off the front.
std::string StripSign(const std::string& AText, bool& ANegative) {
  ANegative = !AText.empty() && AText[0] == '-';
  if (!AText.empty() && (AText[0] == '-' || AText[0] == '+')) return AText.substr(1);
  return AText;
}

bool AllOf(const std::string& AText, bool (*APredicate)(char)) {
  if (AText.empty()) return false;
  for (char C : AText)
    if (!APredicate(C)) return false;
  return true;
}

// [+-]digits: ReadInt64 takes it exactly when it fits into 64 bits.
void CheckDecimal(const std::string& AText) {
  bool Negative;
  const std::string Digits = StripSign(AText, Negative);
  if (!AllOf(Digits, IsDigit)) return;
  const std::string Signed = Negative ? "-" + Digits : Digits;
  std::int64_t Expected = 0;
  const auto [End, Error] = std::from_chars(Signed.data(), Signed.data() + Signed.size(), Expected);
  std::int64_t Value = 0;
  const bool Read = ReadInt64(AText, Value);
  if (Error == std::errc::result_out_of_range) {
    if (Read) Fail("ReadInt64 took a decimal number beyond 64 bits", AText);
    return;
  }
  if (Error != std::errc() || End != Signed.data() + Signed.size()) return;
  if (!Read) Fail("ReadInt64 refused a decimal number", AText);
  if (Value != Expected) Fail("ReadInt64 misread a decimal number", AText);
}

// [+-]($|x|X|0x|0X)hexdigits: up to 16 significant digits, as a two's complement pattern.
void CheckHex(const std::string& AText) {
  bool Negative;
  std::string Digits = StripSign(AText, Negative);
  if (!Digits.empty() && (Digits[0] == '$' || Digits[0] == 'x' || Digits[0] == 'X'))
    Digits.erase(0, 1);
  else if (Digits.size() >= 2 && Digits[0] == '0' && (Digits[1] == 'x' || Digits[1] == 'X'))
    Digits.erase(0, 2);
  else
    return;
  if (!AllOf(Digits, IsHexDigit)) return;
  std::uint64_t Pattern = 0;
  const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Pattern, 16);
  std::int64_t Value = 0;
  const bool Read = ReadInt64(AText, Value);
  if (Error == std::errc::result_out_of_range) {
    if (Read) Fail("ReadInt64 took a hexadecimal number beyond 64 bits", AText);
    return;
  }
  if (Error != std::errc() || End != Digits.data() + Digits.size()) return;
  if (!Read) Fail("ReadInt64 refused a hexadecimal number", AText);
  if (Value != static_cast<std::int64_t>(Negative ? 0 - Pattern : Pattern))
    Fail("ReadInt64 misread a hexadecimal number", AText);
}

// [+-]digits(k|m|g|t)[b|ib], any case: the number times 2^10 to 2^40, unless that overflows.
void CheckSuffix(const std::string& AText) {
  std::string Text = AText;
  const std::size_t N = Text.size();
  if (N >= 2 && (Text[N - 1] == 'b' || Text[N - 1] == 'B') && (Text[N - 2] == 'i' || Text[N - 2] == 'I'))
    Text.resize(N - 2);
  else if (!Text.empty() && (Text.back() == 'b' || Text.back() == 'B'))
    Text.pop_back();
  if (Text.empty()) return;
  int Shift;
  switch (Text.back()) {
    case 'k':
    case 'K':
      Shift = 10;
      break;
    case 'm':
    case 'M':
      Shift = 20;
      break;
    case 'g':
    case 'G':
      Shift = 30;
      break;
    case 't':
    case 'T':
      Shift = 40;
      break;
    default:
      return;
  }
  Text.pop_back();
  bool Negative;
  const std::string Digits = StripSign(Text, Negative);
  if (!AllOf(Digits, IsDigit)) return;
  const std::string Signed = Negative ? "-" + Digits : Digits;
  std::int64_t Number = 0;
  const auto [End, Error] = std::from_chars(Signed.data(), Signed.data() + Signed.size(), Number);
  std::int64_t Expected = 0;
  const bool Fits = Error == std::errc() && End == Signed.data() + Signed.size() &&
                    !__builtin_mul_overflow(Number, std::int64_t{1} << Shift, &Expected);
  std::int64_t Value = 0;
  const bool Read = ReadSize(AText, Value);
  if (!Fits) {
    if (Read) Fail("ReadSize took a size beyond 64 bits", AText);
    return;
  }
  if (!Read) Fail("ReadSize refused a size", AText);
  if (Value != Expected) Fail("ReadSize misread a size", AText);
}

std::string Upper(std::string AText) {
  for (char& C : AText)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return AText;
}

// Every time read comes out whole and not negative, in any case; no sign or
// blank is part of one; and its seconds read the same written in each form.
void CheckDuration(const std::string& AText) {
  std::int64_t Seconds = -1;
  if (!ReadDuration(AText, Seconds)) return;
  if (Seconds < 0) Fail("ReadDuration read a negative time", AText);
  if (AText.find_first_of(" +-") != std::string::npos) Fail("ReadDuration took a sign or a blank", AText);
  std::int64_t Again = -1;
  if (!ReadDuration(Upper(AText), Again) || Again != Seconds) Fail("ReadDuration minds the case", AText);
  const std::int64_t Days = Seconds / 86400, Hours = Seconds / 3600 % 24, Minutes = Seconds / 60 % 60,
                     Rest = Seconds % 60;
  char Clock[64], Units[96];
  std::snprintf(Clock, sizeof Clock, "%lld:%02lld:%02lld", static_cast<long long>(Seconds / 3600),
                static_cast<long long>(Minutes), static_cast<long long>(Rest));
  std::snprintf(Units, sizeof Units, "%lldd%lldh%lldm%llds", static_cast<long long>(Days),
                static_cast<long long>(Hours), static_cast<long long>(Minutes), static_cast<long long>(Rest));
  for (const std::string& Form : {std::string(Clock), std::string(Units), std::to_string(Seconds) + "s",
                                  std::to_string(Seconds), std::to_string(Seconds) + ".0s"}) {
    Again = -1;
    if (!ReadDuration(Form, Again) || Again != Seconds) Fail("ReadDuration misread another form of", AText);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string Text(reinterpret_cast<const char*>(AData), ASize);
  std::int64_t Number = 0;
  const bool IsNumber = ReadInt64(Text, Number);
  std::int64_t Size = 0;
  const bool IsSize = ReadSize(Text, Size);
  if (IsNumber && (!IsSize || Size != Number)) Fail("ReadSize disagrees with ReadInt64", Text);
  CheckDecimal(Text);
  CheckHex(Text);
  CheckSuffix(Text);
  CheckDuration(Text);
  return 0;
}
