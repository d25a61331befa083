// The CMOS configuration record.
#include "cleaner/cmos_record.h"

#include <string>

#include "cleaner/backup_file.h"

namespace cleaner {

namespace {

// Moves a fixed run of CMOS bytes between the machine, a backup file and the console. A record is
// filled from the live CMOS by Init or from a backup file by Load; both return null instead of a
// partly filled record. Write puts the bytes back at the locations Init reads them from, and Show
// prints them.
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string Hex2(uint8_t value) {
  return std::string{kHexDigits[value >> 4], kHexDigits[value & 0x0F]};
}

}  // namespace

bool CmosRecord::DiagnosticOk(pc::CmosService& cmos) {
  // A single set bit in the diagnostic byte is enough to make Init refuse, unless forced.
  return cmos.Read(kCmosDiagnosticLocation) == 0;
}

std::unique_ptr<CmosRecord> CmosRecord::Init(pc::CmosService& cmos, bool force) {
  // The diagnostic byte is read first, also when forced.
  if (!DiagnosticOk(cmos) && !force) return nullptr;
  auto record = std::make_unique<CmosRecord>();
  for (size_t k = 0; k < kCmosRecordSize; ++k) {
    // Byte k belongs to location kCmosFirstLocation + k. Write uses the same mapping, and the two
    // must change together.
    record->bytes[k] = cmos.Read(static_cast<uint8_t>(kCmosFirstLocation + k));
  }
  return record;
}

std::unique_ptr<CmosRecord> CmosRecord::Load(pc::Machine& machine, const std::string& fileName,
                                             int32_t passwordCode) {
  pc::DosFiles& files = machine.files;
  int handle = -1;
  if (files.Open(fileName, pc::OpenMode::Read, handle) != 0) return nullptr;
  std::array<uint8_t, kBackupHeaderSize> header{};
  uint32_t done = 0;
  int result = files.Read(handle, header.data(), kBackupHeaderSize, done);
  std::unique_ptr<CmosRecord> record;
  // A read can succeed yet return fewer bytes at the end of the file, so the count is checked as
  // well.
  if (result == 0 && done == kBackupHeaderSize) {
    const BackupHeader decoded = DecodeBackupHeader(header);
    // Position 0 means the file has no CMOS block. That and a wrong password code both end in
    // null, so the caller cannot tell them apart.
    if (decoded.cmosPos != 0 && decoded.passwordCode == passwordCode) {
      auto loaded = std::make_unique<CmosRecord>();
      if (files.Seek(handle, static_cast<uint32_t>(decoded.cmosPos)) == 0 &&
          files.Read(handle, loaded->bytes.data(), kCmosRecordSize, done) == 0 &&
          done == kCmosRecordSize) {
        // Handed over only after a full read; until then record stays null.
        record = std::move(loaded);
      }
    }
  }
  // Reached on every path once the file is open, so the handle is not leaked. A failed close
  // discards even a fully read record.
  if (files.Close(handle) != 0) record.reset();
  return record;
}

void CmosRecord::Write(pc::CmosService& cmos) const {
  for (size_t k = 0; k < kCmosRecordSize; ++k) {
    // Bytes go out as stored, the checksum bytes among them; nothing is recomputed.
    cmos.Write(static_cast<uint8_t>(kCmosFirstLocation + k), bytes[k]);
  }
}

void CmosRecord::Show(pc::CmosService& cmos, common::Console& console) const {
  // Read from the machine at this moment, not from the record, so for a record loaded from a file
  // it describes the present CMOS.
  const uint8_t status = cmos.Read(kCmosDiagnosticLocation);
  common::ConsoleLine(console, " Diskettes : " + Hex2(bytes[0]));
  common::ConsoleLine(console, "  Reserved : " + Hex2(bytes[1]));
  common::ConsoleLine(console, "     Disks : " + Hex2(bytes[2]));
  common::ConsoleLine(console, "  Reserved : " + Hex2(bytes[3]));
  common::ConsoleLine(console, " Equipment : " + Hex2(bytes[4]));
  common::ConsoleLine(console, "  Base Mem : " + Hex2(bytes[5]) + " " + Hex2(bytes[6]));
  common::ConsoleLine(console, "   Exp Mem : " + Hex2(bytes[7]) + " " + Hex2(bytes[8]));
  std::string reserved = "  Reserved :";
  for (size_t k = 9; k <= 29; ++k) reserved += " " + Hex2(bytes[k]);
  common::ConsoleLine(console, reserved);
  common::ConsoleLine(console, "  Checksum : " + Hex2(bytes[31]) + Hex2(bytes[30]));
  common::ConsoleEmptyLine(console);
  common::ConsoleLine(console, "    Status : " + Hex2(status));
}

}  // namespace cleaner
