# The clean master boot program: cleaner/clean_boot_code.asm assembled by nasm
# into its 224-byte template, then turned into generated/clean_boot_code.h
# (the bytes as a C++ array) for the cleaner to write into sector 0.
#
# Included from the top CMakeLists it defines the target boot_code; run as a
# script (cmake -DINPUT=... -DOUTPUT=... -P BootCode.cmake) it writes the
# header from the assembled file.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  if(NOT size EQUAL 224)
    message(FATAL_ERROR "clean boot code is ${size} bytes, the template holds 224")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){12})" "\\1\n    " bytes "${bytes}")
  file(WRITE "${OUTPUT}.tmp"
       "// Generated from cleaner/clean_boot_code.asm; do not edit.\n"
       "#pragma once\n\n#include <array>\n#include <cstdint>\n\n"
       "namespace cleaner::generated {\n\n"
       "inline constexpr std::array<uint8_t, ${size}> kCleanBootCode = {\n    ${bytes}\n};\n\n"
       "}  // namespace cleaner::generated\n")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

find_program(NASM_EXECUTABLE nasm REQUIRED)

set(BOOT_CODE_SOURCE ${CMAKE_SOURCE_DIR}/cleaner/clean_boot_code.asm)
set(BOOT_CODE_BINARY ${CMAKE_BINARY_DIR}/generated/clean_boot_code.bin)
set(BOOT_CODE_HEADER ${CMAKE_BINARY_DIR}/generated/clean_boot_code.h)

add_custom_command(
  OUTPUT ${BOOT_CODE_BINARY}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${NASM_EXECUTABLE} -f bin -o ${BOOT_CODE_BINARY} ${BOOT_CODE_SOURCE}
  DEPENDS ${BOOT_CODE_SOURCE}
  COMMENT "Assembling the clean master boot code"
  VERBATIM)
add_custom_command(
  OUTPUT ${BOOT_CODE_HEADER}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${BOOT_CODE_BINARY} -DOUTPUT=${BOOT_CODE_HEADER}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${BOOT_CODE_BINARY} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Generating clean_boot_code.h"
  VERBATIM)
add_custom_target(boot_code DEPENDS ${BOOT_CODE_HEADER})
