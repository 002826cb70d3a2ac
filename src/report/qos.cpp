#include "report/qos.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/console.h"
#include "base/number.h"
#include "report/op_latency.h"

namespace {

// A decimal number as written: digits, then optionally a point and digits.
struct TDecimal {
  std::int64_t Digits = 0;  // every digit, the point left out
  int Decimals = 0;
};

bool ReadDecimal(std::string_view AText, int AMaxDecimals, TDecimal& ANumber) {
  const std::size_t Point = AText.find('.');
  const std::string_view Whole = AText.substr(0, Point);
  const std::string_view Fraction = Point == std::string_view::npos ? "" : AText.substr(Point + 1);
  if (Whole.empty() || (Point != std::string_view::npos && Fraction.empty())) return false;
  if (Whole.size() + Fraction.size() > 18 || Fraction.size() > static_cast<std::size_t>(AMaxDecimals))
    return false;
  ANumber = {};
  for (std::string_view Part : {Whole, Fraction})
    for (char Digit : Part) {
      if (Digit < '0' || Digit > '9') return false;
      ANumber.Digits = ANumber.Digits * 10 + (Digit - '0');
    }
  ANumber.Decimals = static_cast<int>(Fraction.size());
  return true;
}

std::int64_t PowerOfTen(int AExponent) {
  std::int64_t Result = 1;
  while (AExponent-- > 0) Result *= 10;
  return Result;
}

// "p99.99" or "max" into ATarget.
bool ReadMeasure(std::string_view AText, TQosTarget& ATarget) {
  ATarget.Max = AText == "max";
  if (ATarget.Max) return true;
  TDecimal Percent;
  if (AText.empty() || AText[0] != 'p' || !ReadDecimal(AText.substr(1), 7, Percent)) return false;
  ATarget.Percent = static_cast<double>(Percent.Digits) / static_cast<double>(PowerOfTen(Percent.Decimals));
  ATarget.PercentText = std::string(AText.substr(1));
  return ATarget.Percent > 0 && ATarget.Percent < 100;
}

// "10ms", "0.5s", "800us" into ATarget.
bool ReadLimit(std::string_view AText, TQosTarget& ATarget) {
  std::int64_t UnitNs = 1000000000;
  std::size_t UnitSize = 1;
  if (AText.ends_with("us") || AText.ends_with("ms")) {
    UnitNs = AText.ends_with("us") ? 1000 : 1000000;
    UnitSize = 2;
  } else if (!AText.ends_with("s")) {
    return false;
  }
  const std::string_view Number = AText.substr(0, AText.size() - UnitSize);
  TDecimal Limit;
  std::int64_t Scaled = 0;
  if (!ReadDecimal(Number, 9, Limit) || __builtin_mul_overflow(Limit.Digits, UnitNs, &Scaled)) return false;
  const std::int64_t Divisor = PowerOfTen(Limit.Decimals);
  ATarget.LimitNs = Scaled / Divisor + (Scaled % Divisor * 2 >= Divisor ? 1 : 0);
  ATarget.LimitNumber = std::string(Number);
  ATarget.LimitUnit = std::string(AText.substr(Number.size()));
  return true;
}

bool ReadTarget(std::string_view AText, TQosTarget& ATarget) {
  const std::size_t Colon = AText.find(':'), Equals = AText.find('=');
  if (Colon == std::string_view::npos || Equals == std::string_view::npos || Equals < Colon) return false;
  return FindOpKind(AText.substr(0, Colon), ATarget.Op) &&
         ReadMeasure(AText.substr(Colon + 1, Equals - Colon - 1), ATarget) &&
         ReadLimit(AText.substr(Equals + 1), ATarget);
}

}  // namespace

bool ReadQosTargets(const std::string& AText, std::vector<TQosTarget>& ATargets) {
  const std::string Text = AsciiLower(AText);
  std::vector<TQosTarget> Targets;
  std::size_t Start = 0;
  while (true) {
    const std::size_t End = std::min(Text.find(',', Start), Text.size());
    TQosTarget Target;
    if (!ReadTarget(std::string_view(Text).substr(Start, End - Start), Target)) return false;
    Targets.push_back(Target);
    if (End == Text.size()) break;
    Start = End + 1;
  }
  ATargets = std::move(Targets);
  return true;
}

std::string QosTargetText(const TQosTarget& ATarget) {
  return std::string(OpName(ATarget.Op)) + ":" +
         (ATarget.Max ? std::string("max") : "p" + ATarget.PercentText) + "=" + ATarget.LimitNumber +
         ATarget.LimitUnit;
}

TQosVerdict JudgeQos(const TQosTarget& ATarget, const TOpHistogram& AHistogram,
                     const std::string& ASeparator) {
  const std::int64_t Count = AHistogram.Count();
  const std::int64_t Needed = ATarget.Max ? 1 : PercentileCountNeeded(ATarget.Percent);
  const std::int64_t Value = ATarget.Max ? AHistogram.Max() : AHistogram.Percentile(ATarget.Percent);
  std::string Limit = ATarget.LimitNumber;
  if (const std::size_t Point = Limit.find('.'); Point != std::string::npos)
    Limit.replace(Point, 1, ASeparator);
  TQosVerdict Verdict;
  Verdict.Met = Count >= Needed && Value <= ATarget.LimitNs;
  Verdict.Target = QosTargetText(ATarget);
  Verdict.Count = Count;
  Verdict.Needed = Needed;
  Verdict.ValueNs = Count >= Needed ? Value : 0;
  Verdict.Line = std::string("QoS: ") + OpName(ATarget.Op) + " " +
                 (ATarget.Max ? std::string("max") : "p" + ATarget.PercentText) + " " +
                 (Count >= Needed ? FormatOpTime(Value, ASeparator) : "-") + ", target " + Limit + " " +
                 ATarget.LimitUnit + ": ";
  if (Count < Needed)
    Verdict.Line +=
        "not enough operations (" + std::to_string(Count) + ", needs " + std::to_string(Needed) + ")";
  else
    Verdict.Line += Verdict.Met ? "met" : "missed";
  return Verdict;
}

TQosVerdict JudgeQos(const TQosTarget& ATarget, const TOpHistogram& AHistogram) {
  return JudgeQos(ATarget, AHistogram, DecimalSeparator());
}

std::vector<TQosResult> JudgeQosTargets(const std::vector<TQosTarget>& ATargets,
                                        const std::array<TOpHistogram, kOpKindCount>& AHistograms) {
  std::vector<TQosResult> Results;
  for (const TQosTarget& Target : ATargets)
    Results.push_back({Target, JudgeQos(Target, AHistograms[static_cast<int>(Target.Op)])});
  return Results;
}

bool QosMissed(const std::vector<TQosResult>& AResults) {
  return std::any_of(AResults.begin(), AResults.end(),
                     [](const TQosResult& AResult) { return !AResult.Verdict.Met; });
}
