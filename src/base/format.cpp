#include "base/format.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/console.h"
#include "base/errors.h"
#include "base/units.h"

std::string FormatFixed(double AValue, int ADecimals, const std::string& ASeparator) {
  if (!std::isfinite(AValue)) return std::isnan(AValue) ? "NAN" : (AValue > 0 ? "INF" : "-INF");
  // Every fractional digit of a double, so that halfway is seen exactly.
  char Buffer[1500];
  auto Result =
      std::to_chars(Buffer, Buffer + sizeof Buffer, std::fabs(AValue), std::chars_format::fixed, 1100);
  std::string Digits(Buffer, Result.ptr);
  std::size_t Point = Digits.find('.');
  std::string Whole = Digits.substr(0, Point);
  std::string Fraction = Digits.substr(Point + 1, static_cast<std::size_t>(ADecimals));
  const bool RoundUp = Digits[Point + 1 + static_cast<std::size_t>(ADecimals)] >= '5';
  std::string Number = Whole + Fraction;
  if (RoundUp) {
    std::size_t I = Number.size();
    while (I > 0 && Number[I - 1] == '9') Number[--I] = '0';
    if (I == 0)
      Number.insert(Number.begin(), '1');
    else
      ++Number[I - 1];
  }
  std::string Text = Number.substr(0, Number.size() - static_cast<std::size_t>(ADecimals));
  if (ADecimals > 0) Text += ASeparator + Number.substr(Number.size() - static_cast<std::size_t>(ADecimals));
  const bool AllZero = Number.find_first_not_of('0') == std::string::npos;
  return (AValue < 0 && !AllZero) ? "-" + Text : Text;
}

std::string FormatFixed(double AValue, int ADecimals) {
  return FormatFixed(AValue, ADecimals, DecimalSeparator());
}

std::string FormatGigabytes(std::int64_t ABytes, int ADecimals, const std::string& ASeparator) {
  return FormatFixed(static_cast<double>(ABytes) / kBytesPerGB, ADecimals, ASeparator);
}

std::string FormatGigabytes(std::int64_t ABytes, int ADecimals) {
  return FormatGigabytes(ABytes, ADecimals, DecimalSeparator());
}

std::int32_t RoundToInt32(double AValue) {
  double Rounded = std::nearbyint(AValue);
  if (!(Rounded >= std::numeric_limits<std::int32_t>::min() &&
        Rounded <= std::numeric_limits<std::int32_t>::max()))
    RaiseRangeError();
  return static_cast<std::int32_t>(Rounded);
}

std::int32_t CheckedInt32(std::int64_t AValue) {
  if (AValue < std::numeric_limits<std::int32_t>::min() || AValue > std::numeric_limits<std::int32_t>::max())
    RaiseRangeError();
  return static_cast<std::int32_t>(AValue);
}

std::string Counted(std::int64_t ACount, const char* AOne, const char* AMany) {
  return std::to_string(ACount) + " " + (ACount == 1 ? AOne : AMany);
}

std::string FormatClock(std::int64_t ASeconds) {
  if (ASeconds < 0) ASeconds = 0;
  auto TwoDigits = [](std::int64_t AValue) { return (AValue < 10 ? "0" : "") + std::to_string(AValue); };
  return std::to_string(ASeconds / 3600) + ":" + TwoDigits(ASeconds / 60 % 60) + ":" +
         TwoDigits(ASeconds % 60);
}
