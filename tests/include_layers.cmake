# The layers of the tree include only downward: each folder's files may
# include the folders (and single headers) listed for it, nothing above.
# Run as cmake -DSOURCE_DIR=<tree> -P include_layers.cmake; fails naming
# every include that reaches up.
#
#   platform/host     the host implementations, and what they put together
#   platform/testing  the in-memory machine of the tests
#   platform/disk     the image layer, partitions, FAT volumes, their drives
#   platform          the service interfaces and Machine
#   platform/dos      the DOS file layer
#   disk_format.h, disk_geometry.h   plain data of a disk, below everything
#
# The programs' logic (common/, cleaner/, verifier/) sees the interfaces, the
# DOS file layer and the plain disk data; only their entry files see the host.
cmake_minimum_required(VERSION 3.20)

set(format platform/disk/disk_format.h platform/disk/disk_geometry.h)
set(dos platform/dos ${format})
set(interfaces platform ${dos})
set(disk platform/disk ${dos})
set(host platform/host platform/disk ${interfaces})
set(testing platform/testing platform/disk ${interfaces})
set(logic common ${interfaces})

# Files with rules of their own; their folder's rule passes them by.
set(own_rules platform/disk/disk_format.h platform/disk/disk_geometry.h cleaner/entry.cpp
              verifier/entry.cpp)

set(violations "")

# Checks the files of `where` (a folder, or one file) against the folders and
# headers that follow it.
function(check where)
  if(IS_DIRECTORY ${SOURCE_DIR}/${where})
    file(GLOB files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${where}/*.h ${SOURCE_DIR}/${where}/*.cpp)
    list(REMOVE_ITEM files ${own_rules})
  else()
    set(files ${where})
  endif()
  if(NOT files)
    message(FATAL_ERROR "${where} holds no source file: the layer rules are out of date")
  endif()
  set(found ${violations})
  foreach(file ${files})
    file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^#include \"[^\"]+/[^\"]+\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      get_filename_component(folder ${included} DIRECTORY)
      if(NOT included IN_LIST ARGN AND NOT folder IN_LIST ARGN)
        list(APPEND found "${file} includes ${included}")
      endif()
    endforeach()
  endforeach()
  set(violations ${found} PARENT_SCOPE)
endfunction()

check(platform/disk/disk_format.h)
check(platform/disk/disk_geometry.h)
check(platform/dos ${dos})
check(platform ${interfaces})
check(platform/disk ${disk})
check(platform/host ${host})
check(platform/testing ${testing})
check(common ${logic})
check(cleaner cleaner ${logic})
check(verifier verifier ${logic})
check(cleaner/entry.cpp cleaner ${logic} platform/host)
check(verifier/entry.cpp verifier ${logic} platform/host)

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes that reach a higher layer:\n  ${text}")
endif()
