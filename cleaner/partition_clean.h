// Cleaning sector 0: the confirmation, the backup that must come first, the
// new sector (clean boot code, the chosen partition table) and its write.
#pragma once

#include <array>
#include <cstdint>

#include "clean_boot_code.h"

namespace cleaner {

// The clean master boot program with its three messages, assembled from
// clean_boot_code.asm: 224 bytes, the last five zero.
inline constexpr size_t kCleanBootCodeSize = 224;
inline constexpr const std::array<uint8_t, kCleanBootCodeSize>& CleanBootCode =
    generated::kCleanBootCode;

}  // namespace cleaner
