#include "report/op_latency.h"

#include <algorithm>

#include "base/console.h"
#include "base/format.h"

namespace {

// The percentiles of the closing line, with their names.
struct TShownPercentile {
  const char* Name;
  double Percent;
};
constexpr TShownPercentile kShown[] = {
    {"p50", 50}, {"p99", 99}, {"p99.9", 99.9}, {"p99.99", 99.99}, {"p99.999", 99.999}};

// ARounded with ADecimals of its digits after the separator ("0.250").
std::string WithDecimals(std::int64_t ARounded, int ADecimals, const std::string& ASeparator) {
  std::string Digits = std::to_string(ARounded);
  if (Digits.size() <= static_cast<std::size_t>(ADecimals))
    Digits.insert(0, static_cast<std::size_t>(ADecimals) + 1 - Digits.size(), '0');
  if (ADecimals == 0) return Digits;
  return Digits.substr(0, Digits.size() - ADecimals) + ASeparator + Digits.substr(Digits.size() - ADecimals);
}

// ANs in units of AScale ns, rounded half up, with the most decimals (up to
// three) that leave at most three digits; empty when even none do, unless
// AAnySize.
std::string ThreeDigits(std::int64_t ANs, std::int64_t AScale, bool AAnySize, const std::string& ASeparator) {
  std::int64_t Divisor = AScale / 1000;
  for (int Decimals = 3; Decimals >= 0; --Decimals, Divisor *= 10) {
    const std::int64_t Rounded = ANs / Divisor + (ANs % Divisor >= (Divisor + 1) / 2 ? 1 : 0);
    if (Rounded < 1000 || (Decimals == 0 && AAnySize)) return WithDecimals(Rounded, Decimals, ASeparator);
  }
  return "";
}

}  // namespace

std::array<std::int64_t, kPrometheusBoundsNs.size()> PrometheusCounts(const TOpHistogram& AHistogram) {
  std::array<std::int64_t, kPrometheusBoundsNs.size()> Counts{};
  for (std::size_t I = 0; I < Counts.size(); ++I)
    Counts[I] = AHistogram.CountAtOrBelow(kPrometheusBoundsNs[I]);
  return Counts;
}

std::string ExactSeconds(std::int64_t ANs) {
  std::string Fraction = std::to_string(1000000000 + ANs % 1000000000).substr(1);
  while (!Fraction.empty() && Fraction.back() == '0') Fraction.pop_back();
  const std::string Whole = std::to_string(ANs / 1000000000);
  return Fraction.empty() ? Whole : Whole + "." + Fraction;
}

std::string FormatOpTime(std::int64_t ANs, const std::string& ASeparator) {
  const std::int64_t Ns = std::max<std::int64_t>(ANs, 0);
  for (const auto& [Unit, Scale] : {std::pair{" us", 1000LL}, std::pair{" ms", 1000000LL}}) {
    const std::string Text = ThreeDigits(Ns, Scale, false, ASeparator);
    if (!Text.empty()) return Text + Unit;
  }
  return ThreeDigits(Ns, 1000000000LL, true, ASeparator) + " s";
}

std::string OpLatencyLine(const std::string& AName, const TOpHistogram& AHistogram,
                          const std::string& ASeparator) {
  const std::int64_t Count = AHistogram.Count();
  std::string Line = "Latency " + AName + ": " + Counted(Count, "op", "ops");
  for (const TShownPercentile& Shown : kShown) {
    const bool Enough = Count >= PercentileCountNeeded(Shown.Percent);
    Line += std::string(", ") + Shown.Name + " " +
            (Enough ? FormatOpTime(AHistogram.Percentile(Shown.Percent), ASeparator) : "-");
  }
  return Line + ", max " + (Count > 0 ? FormatOpTime(AHistogram.Max(), ASeparator) : "-");
}

std::string OpLatencyLine(const std::string& AName, const TOpHistogram& AHistogram) {
  return OpLatencyLine(AName, AHistogram, DecimalSeparator());
}
