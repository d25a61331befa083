# The alternating-font macros of a manual page (.BR, .RB, .IR, .RI, .BI,
# .IB) join their arguments without a space, so a word of running text as
# an argument right after another word or a closing bracket runs into it in
# the rendered page (".BR /D ) then goes" shows as ")thengoes"); a section
# number, "(8)", or a capital joined on purpose, "/dev/loop" N, is fine. Run as
# cmake -DPAGE=<file> -P man_fonts.cmake; fails naming every such line.
cmake_minimum_required(VERSION 3.20)

file(STRINGS "${PAGE}" lines)
set(number 0)
set(faults "")
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(NOT line MATCHES "^\\.(BR|RB|IR|RI|BI|IB) (.*)$")
    continue()
  endif()
  # Font changes and the escapes that print one character or nothing, so
  # that only what shows is left to split.
  set(body "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "\\\\f[BIRP]" "" body "${body}")
  string(REGEX REPLACE "\\\\[|&]" "" body "${body}")
  string(REPLACE "\\-" "-" body "${body}")
  separate_arguments(words UNIX_COMMAND "${body}")
  set(previous "")
  foreach(word IN LISTS words)
    if(previous MATCHES "[A-Za-z0-9)]$" AND word MATCHES "^[a-z]")
      string(APPEND faults "\n${PAGE}:${number}: \"${previous}\" runs into \"${word}\": ${line}")
    endif()
    set(previous "${word}")
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "words that render without a space between them:${faults}")
endif()
