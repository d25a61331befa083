# Fails when a test's name as ctest shows it is longer than LIMIT characters,
# so that ctest's lines (padded to the longest name) stay readable.
# PROGRAMS: the GoogleTest executables, separated by '|'.
string(REPLACE "|" ";" programs "${PROGRAMS}")
set(long "")
foreach(program IN LISTS programs)
  execute_process(COMMAND ${program} --gtest_list_tests OUTPUT_VARIABLE listing
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests failed")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  (.+)$")
      # A parameterised test's printed value becomes part of its ctest name.
      string(REGEX REPLACE "  +#" "  #" name "${suite}.${CMAKE_MATCH_1}")
      string(LENGTH "${name}" length)
      if(length GREATER LIMIT)
        string(APPEND long "\n  ${name} (${length})")
      endif()
    endif()
  endforeach()
endforeach()
if(long)
  message(FATAL_ERROR "Test names longer than ${LIMIT} characters:${long}")
endif()
