// The 32 AT configuration bytes of CMOS locations 10h to 2Fh: read live,
// loaded from a backup file, written back, shown. Location 0Eh, the
// diagnostic status, is read afresh each time and is not part of the record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/console.h"
#include "platform/machine.h"

namespace cleaner {

inline constexpr uint8_t kCmosDiagnosticLocation = 0x0E;
inline constexpr uint8_t kCmosFirstLocation = 0x10;
inline constexpr size_t kCmosRecordSize = 32;

class CmosRecord {
 public:
  // Location 0Eh reads 0.
  static bool DiagnosticOk(pc::CmosService& cmos);
  // The live CMOS: none (nothing beyond 0Eh read) unless DiagnosticOk or force.
  static std::unique_ptr<CmosRecord> Init(pc::CmosService& cmos, bool force);
  // The CMOS block of a backup file: none on a missing or unreadable file, a
  // short header, no CMOS block or another password code.
  static std::unique_ptr<CmosRecord> Load(pc::Machine& machine, const std::string& fileName,
                                          int32_t passwordCode);

  // Byte k to location 10h + k, in ascending order.
  void Write(pc::CmosService& cmos) const;
  // Reads location 0Eh first, then writes the record's lines through the console.
  void Show(pc::CmosService& cmos, common::Console& console) const;
  // Bytes 30 (low) and 31 (high).
  uint16_t Checksum() const { return static_cast<uint16_t>(bytes[30] | (bytes[31] << 8)); }

  std::array<uint8_t, kCmosRecordSize> bytes{};
};

}  // namespace cleaner
