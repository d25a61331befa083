# The boot code test runs the clean master boot program in an x86 emulator.
if(TARGET cleaner_tests)
  target_link_libraries(cleaner_tests PRIVATE x86emu)
endif()
