// What Windows' storage queries send and answer, as plain bytes: the health
// log request, the checks on its answer, the device and temperature
// descriptors. No system header here, so that the layouts are tested on every
// build; win32/health.cpp holds them against the system's own structures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/health.h"

namespace plat {

// STORAGE_PROPERTY_QUERY: PropertyId, QueryType, then the property's own data.
inline constexpr std::size_t kQueryPropertyIdAt = 0;
inline constexpr std::size_t kQueryTypeAt = 4;
inline constexpr std::size_t kQueryHeaderSize = 8;
inline constexpr std::uint32_t kStorageDeviceProperty = 0;
inline constexpr std::uint32_t kStorageProtocolSpecificProperty = 50;
inline constexpr std::uint32_t kStorageTemperatureProperty = 52;
inline constexpr std::uint32_t kPropertyStandardQuery = 0;

// STORAGE_PROTOCOL_SPECIFIC_DATA.
inline constexpr std::size_t kProtocolTypeAt = 0;
inline constexpr std::size_t kProtocolDataTypeAt = 4;
inline constexpr std::size_t kProtocolRequestValueAt = 8;
inline constexpr std::size_t kProtocolRequestSubValueAt = 12;
inline constexpr std::size_t kProtocolDataOffsetAt = 16;
inline constexpr std::size_t kProtocolDataLengthAt = 20;
inline constexpr std::size_t kProtocolRequestSubValue3At = 32;  // a log's log-specific identifier
inline constexpr std::size_t kProtocolDataSize = 40;
inline constexpr std::uint32_t kProtocolTypeNvme = 3;
inline constexpr std::uint32_t kNvmeDataTypeLogPage = 2;
inline constexpr std::uint32_t kNvmeLogPageHealthInfo = 2;

// STORAGE_PROTOCOL_DATA_DESCRIPTOR: Version, Size, then the protocol data.
inline constexpr std::size_t kDescriptorVersionAt = 0;
inline constexpr std::size_t kDescriptorSizeAt = 4;
inline constexpr std::size_t kDescriptorProtocolDataAt = 8;
inline constexpr std::size_t kProtocolDescriptorSize = kDescriptorProtocolDataAt + kProtocolDataSize;

// A log's request and answer share one buffer: the query, the protocol
// data, room for the 512-byte log right behind them.
inline constexpr std::size_t kLogQuerySize = kQueryHeaderSize + kProtocolDataSize + kHealthLogSize;
using TLogQuery = std::array<unsigned char, kLogQuerySize>;
// Log page ALog from its start; ALsi is its log-specific identifier (the
// endurance group of log 0x09).
TLogQuery LogPageQuery(std::uint32_t ALog, std::uint32_t ALsi = 0);
TLogQuery HealthLogQuery();

// Where the answer holds the log, or why it is not to be trusted.
struct TLogAnswer {
  const unsigned char* Log = nullptr;  // kHealthLogSize bytes; nullptr: Problem says why
  std::string Problem;
};
TLogAnswer CheckLogAnswer(const unsigned char* AAnswer, std::size_t AReturned);

// STORAGE_DEVICE_DESCRIPTOR.
inline constexpr std::size_t kDeviceProductIdOffsetAt = 16;
inline constexpr std::size_t kDeviceSerialNumberOffsetAt = 24;
inline constexpr std::size_t kDeviceBusTypeAt = 28;
inline constexpr std::size_t kDeviceDescriptorMinSize = kDeviceBusTypeAt + 4;
inline constexpr std::uint32_t kBusTypeRaid = 0x08;
inline constexpr std::uint32_t kBusTypeSpaces = 0x10;
inline constexpr std::uint32_t kBusTypeNvme = 0x11;

struct TDeviceFacts {
  bool Read = false;  // false: the answer is too short to hold the bus type
  std::uint32_t BusType = 0;
  std::string Model;   // the product id, trimmed; empty when the driver gives none
  std::string Serial;  // the serial number, trimmed; empty when the driver gives none
};
TDeviceFacts ReadDeviceDescriptor(const unsigned char* AAnswer, std::size_t AReturned);

// STORAGE_TEMPERATURE_DATA_DESCRIPTOR: a header, then InfoCount entries of
// STORAGE_TEMPERATURE_INFO, temperatures in whole degrees Celsius.
inline constexpr std::size_t kTemperatureCriticalAt = 8;
inline constexpr std::size_t kTemperatureWarningAt = 10;
inline constexpr std::size_t kTemperatureInfoCountAt = 12;
inline constexpr std::size_t kTemperatureHeaderSize = 24;
inline constexpr std::size_t kTemperatureInfoIndexAt = 0;
inline constexpr std::size_t kTemperatureInfoValueAt = 2;
inline constexpr std::size_t kTemperatureInfoSize = 16;

struct TTemperatureFacts {
  bool Read = false;                // false: the answer is too short to hold the header
  std::optional<int> TempC;         // sensor 0 (the composite), or the first one given
  std::optional<int> WarningTempC;  // the drive's thresholds; absent where it gives none
  std::optional<int> CriticalTempC;
};
TTemperatureFacts ReadTemperatureDescriptor(const unsigned char* AAnswer, std::size_t AReturned);

}  // namespace plat
