#include "report/chart/svg_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence at AAt when it is well-formed and a
// character XML allows, else 0.
std::size_t Utf8Length(std::string_view AText, std::size_t AAt) {
  const unsigned char Lead = static_cast<unsigned char>(AText[AAt]);
  std::size_t Length;
  std::uint32_t Code;
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
    Code = Lead & 0x1Fu;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
    Code = Lead & 0x0Fu;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
    Code = Lead & 0x07u;
  } else {
    return 0;
  }
  if (AAt + Length > AText.size()) return 0;
  for (std::size_t I = 1; I < Length; ++I) {
    const unsigned char Next = static_cast<unsigned char>(AText[AAt + I]);
    if ((Next & 0xC0u) != 0x80u) return 0;
    Code = (Code << 6) | (Next & 0x3Fu);
  }
  const std::uint32_t Least = Length == 2 ? 0x80u : Length == 3 ? 0x800u : 0x10000u;
  if (Code < Least || Code > 0x10FFFFu || (Code >= 0xD800u && Code <= 0xDFFFu) || Code == 0xFFFEu ||
      Code == 0xFFFFu)
    return 0;
  return Length;
}

}  // namespace

// to_chars never follows a locale: SVG wants a point whatever the system uses.
std::string Num(double AValue, int ADecimals) {
  if (!std::isfinite(AValue)) AValue = 0;
  AValue = std::clamp(AValue, -1e15, 1e15);
  char Buffer[64];
  auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, AValue, std::chars_format::fixed, ADecimals);
  std::string Text(Buffer, Result.ptr);
  if (Text.find('.') != std::string::npos) {
    while (Text.back() == '0') Text.pop_back();
    if (Text.back() == '.') Text.pop_back();
  }
  return Text == "-0" ? "0" : Text;
}

std::string EscapeXml(std::string_view AText, std::size_t AMaxChars) {
  std::string Out;
  Out.reserve(AText.size() + 16);
  std::size_t Chars = 0;
  for (std::size_t I = 0; I < AText.size(); ++Chars) {
    if (Chars == AMaxChars) {
      Out += kEllipsis;
      break;
    }
    const unsigned char C = static_cast<unsigned char>(AText[I]);
    if (C < 0x80) {
      switch (C) {
        case '&':
          Out += "&amp;";
          break;
        case '<':
          Out += "&lt;";
          break;
        case '>':
          Out += "&gt;";
          break;
        case '"':
          Out += "&quot;";
          break;
        case '\'':
          Out += "&apos;";
          break;
        default:
          Out += C < 0x20 ? ' ' : static_cast<char>(C);
      }
      ++I;
    } else if (const std::size_t Length = Utf8Length(AText, I)) {
      Out += AText.substr(I, Length);
      I += Length;
    } else {
      Out += kReplacement;
      ++I;
    }
  }
  return Out;
}

double TextWidth(std::size_t ACharCount, double AFontSize) {
  return static_cast<double>(ACharCount) * AFontSize * 0.56;
}

void TSvgOut::Label(double AX, double AY, const std::string& AEscaped, const std::string& AAttributes) {
  *this << "<text x=\"" << AX << "\" y=\"" << AY << "\"" << AAttributes << ">" << AEscaped << "</text>\n";
}

void TSvgOut::Line(double AX1, double AY1, double AX2, double AY2, const std::string& AAttributes) {
  *this << "<line x1=\"" << AX1 << "\" y1=\"" << AY1 << "\" x2=\"" << AX2 << "\" y2=\"" << AY2 << "\""
        << AAttributes << "/>\n";
}
