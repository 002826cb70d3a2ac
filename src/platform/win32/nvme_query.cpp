#include "platform/win32/nvme_query.h"

#include <algorithm>
#include <cstring>

#include "platform/little_endian.h"

namespace plat {

namespace {

void PutU32(unsigned char* AAt, std::uint32_t AValue) {
  for (int I = 0; I < 4; ++I) AAt[I] = static_cast<unsigned char>(AValue >> (8 * I));
}

int S16(const unsigned char* AAt) {
  return static_cast<std::int16_t>(ReadLittle16(AAt));
}

// A descriptor's string: at an offset into the answer, ended by a zero byte
// or the answer's end; 0 or an offset past the end means none. Drivers pad
// the fixed-width fields with blanks.
std::string DescriptorText(const unsigned char* AAnswer, std::size_t AReturned, std::uint32_t AOffset) {
  if (AOffset == 0 || AOffset >= AReturned) return std::string();
  const char* Start = reinterpret_cast<const char*>(AAnswer) + AOffset;
  const std::size_t Room = AReturned - AOffset;
  const void* End = std::memchr(Start, '\0', Room);
  std::string Text(Start, End != nullptr ? static_cast<const char*>(End) - Start : Room);
  const auto Blank = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
  while (!Text.empty() && Blank(Text.back())) Text.pop_back();
  std::size_t First = 0;
  while (First < Text.size() && Blank(Text[First])) ++First;
  return Text.substr(First);
}

// The driver turns the drive's kelvin into Celsius, so 0 K ("not reported")
// arrives as -273.
std::optional<int> Temperature(int AValue) {
  if (AValue <= -273) return std::nullopt;
  return AValue;
}

// A threshold of 0 is one the drive does not give.
std::optional<int> Threshold(int AValue) {
  if (AValue == 0) return std::nullopt;
  return Temperature(AValue);
}

}  // namespace

TLogQuery HealthLogQuery() {
  return LogPageQuery(kNvmeLogPageHealthInfo);
}

TLogQuery LogPageQuery(std::uint32_t ALog, std::uint32_t ALsi) {
  TLogQuery Query{};
  PutU32(Query.data() + kQueryPropertyIdAt, kStorageProtocolSpecificProperty);
  PutU32(Query.data() + kQueryTypeAt, kPropertyStandardQuery);
  unsigned char* Data = Query.data() + kQueryHeaderSize;
  PutU32(Data + kProtocolTypeAt, kProtocolTypeNvme);
  PutU32(Data + kProtocolDataTypeAt, kNvmeDataTypeLogPage);
  PutU32(Data + kProtocolRequestValueAt, ALog);
  PutU32(Data + kProtocolRequestSubValueAt, 0);
  PutU32(Data + kProtocolDataOffsetAt, kProtocolDataSize);
  PutU32(Data + kProtocolDataLengthAt, kHealthLogSize);
  PutU32(Data + kProtocolRequestSubValue3At, ALsi);
  return Query;
}

TLogAnswer CheckLogAnswer(const unsigned char* AAnswer, std::size_t AReturned) {
  TLogAnswer Result;
  if (AReturned < kProtocolDescriptorSize) {
    Result.Problem = "an answer of " + std::to_string(AReturned) + " bytes";
    return Result;
  }
  const std::uint32_t Version = ReadLittle32(AAnswer + kDescriptorVersionAt);
  const std::uint32_t Size = ReadLittle32(AAnswer + kDescriptorSizeAt);
  if (Version != kProtocolDescriptorSize || Size != kProtocolDescriptorSize) {
    Result.Problem = "a descriptor of version " + std::to_string(Version) + ", size " + std::to_string(Size);
    return Result;
  }
  const unsigned char* Data = AAnswer + kDescriptorProtocolDataAt;
  const std::uint32_t Offset = ReadLittle32(Data + kProtocolDataOffsetAt);
  const std::uint32_t Length = ReadLittle32(Data + kProtocolDataLengthAt);
  if (Length < kHealthLogSize) {
    Result.Problem = "a log of " + std::to_string(Length) + " bytes";
    return Result;
  }
  // In 64 bits: the driver's two numbers must not wrap past the answer.
  const std::uint64_t End = std::uint64_t{kDescriptorProtocolDataAt} + Offset + Length;
  if (Offset < kProtocolDataSize || End > AReturned) {
    Result.Problem = "a log of " + std::to_string(Length) + " bytes at offset " + std::to_string(Offset) +
                     " in an answer of " + std::to_string(AReturned) + " bytes";
    return Result;
  }
  Result.Log = Data + Offset;
  return Result;
}

TDeviceFacts ReadDeviceDescriptor(const unsigned char* AAnswer, std::size_t AReturned) {
  TDeviceFacts Result;
  if (AReturned < kDeviceDescriptorMinSize) return Result;
  Result.Read = true;
  Result.BusType = ReadLittle32(AAnswer + kDeviceBusTypeAt);
  Result.Model = DescriptorText(AAnswer, AReturned, ReadLittle32(AAnswer + kDeviceProductIdOffsetAt));
  Result.Serial = DescriptorText(AAnswer, AReturned, ReadLittle32(AAnswer + kDeviceSerialNumberOffsetAt));
  return Result;
}

TTemperatureFacts ReadTemperatureDescriptor(const unsigned char* AAnswer, std::size_t AReturned) {
  TTemperatureFacts Result;
  if (AReturned < kTemperatureHeaderSize) return Result;
  Result.Read = true;
  Result.CriticalTempC = Threshold(S16(AAnswer + kTemperatureCriticalAt));
  Result.WarningTempC = Threshold(S16(AAnswer + kTemperatureWarningAt));
  // Entries past the answer's end are not there, whatever the count says.
  const std::size_t Room = (AReturned - kTemperatureHeaderSize) / kTemperatureInfoSize;
  const std::size_t Count = std::min<std::size_t>(ReadLittle16(AAnswer + kTemperatureInfoCountAt), Room);
  const unsigned char* Chosen = nullptr;
  for (std::size_t I = 0; I < Count; ++I) {
    const unsigned char* Info = AAnswer + kTemperatureHeaderSize + I * kTemperatureInfoSize;
    if (I == 0) Chosen = Info;
    if (ReadLittle16(Info + kTemperatureInfoIndexAt) == 0) {
      Chosen = Info;
      break;
    }
  }
  if (Chosen != nullptr) Result.TempC = Temperature(S16(Chosen + kTemperatureInfoValueAt));
  return Result;
}

}  // namespace plat
