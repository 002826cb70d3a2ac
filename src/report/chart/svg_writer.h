// Building blocks for the SVG documents the tool writes: numbers and text
// as XML accepts them, and an output buffer with the common elements.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Fixed notation with at most ADecimals decimals and no trailing zeros; a
// value that is not finite is written as 0.
std::string Num(double AValue, int ADecimals = 1);
// AText made safe for XML text and attribute values: the five reserved characters as
// entities, control characters as spaces, bytes that are not UTF-8 as U+FFFD
// (user text may come from anywhere); past AMaxChars characters an ellipsis.
std::string EscapeXml(std::string_view AText, std::size_t AMaxChars = std::string_view::npos);
// A rough width of ACharCount characters of sans-serif at AFontSize, for
// spacing labels apart.
double TextWidth(std::size_t ACharCount, double AFontSize);

// The SVG text as it grows; numbers go in through Num.
class TSvgOut {
 public:
  explicit TSvgOut(std::size_t AReserve) { FText.reserve(AReserve); }
  std::string& Text() { return FText; }

  TSvgOut& operator<<(const std::string& AText) {
    FText += AText;
    return *this;
  }
  TSvgOut& operator<<(const char* AText) {
    FText += AText;
    return *this;
  }
  TSvgOut& operator<<(double AValue) {
    FText += Num(AValue);
    return *this;
  }

  // AAttributes starts with a space when given; AEscaped is already escaped.
  void Label(double AX, double AY, const std::string& AEscaped, const std::string& AAttributes = "");
  void Line(double AX1, double AY1, double AX2, double AY2, const std::string& AAttributes = "");

 private:
  std::string FText;
};
