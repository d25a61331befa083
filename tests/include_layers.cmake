# The layers of the tree include only downward: each folder's files may
# include the folders (and single headers) listed for it, nothing above.
# A folder's rule covers its sub-folders too, unless one has a rule of its
# own. The programs' logic also includes no header of the host's system
# interface and calls none of the C library's file and process functions.
# Run as cmake -DSOURCE_DIR=<tree> -P include_layers.cmake; fails naming
# every include that reaches up.
#
#   platform/host     the host implementations, and what they put together
#                     (its sub-folders terminal/, images/, files/ included)
#   platform/testing  the in-memory machine of the tests
#   platform/volume   partitions, FAT volumes, their drives, drive lettering
#   platform/bios     the BIOS disk: a cylinder/head/sector view of an image
#   platform          the service interfaces and Machine
#   platform/dos      the DOS file layer
#   platform/image    disk images: formats, the backings' interface, the cache
#   platform/format   plain data of a disk, below everything
#
# The programs' logic (common/, cleaner/, verifier/) sees the interfaces, the
# DOS file layer and the plain disk data; only their entry files, and the
# writers of their accounts that the entry files hand the host, see the host.
cmake_minimum_required(VERSION 3.20)

set(format platform/format)
set(image platform/image ${format})
set(dos platform/dos ${format})
set(interfaces platform ${dos})
set(volume platform/volume ${image} ${dos})
set(bios platform/bios ${image} ${interfaces})
set(host platform/host ${bios} ${volume})
set(testing platform/testing ${bios})
set(logic common ${interfaces})

# The folders with a rule of their own: a folder's rule passes them by.
set(ruled platform platform/format platform/image platform/dos platform/volume platform/bios
          platform/host platform/testing common cleaner verifier)
# Files with rules of their own; their folder's rule passes them by.
set(entry_files cleaner/entry.cpp cleaner/account_json.h cleaner/account_json.cpp
                verifier/entry.cpp verifier/account_json.h verifier/account_json.cpp)
set(own_rules ${entry_files})

# What the logic never includes: the host's files, terminal, processes and
# threads. <cstdio> is allowed for formatting; its file and stream calls are
# caught below.
set(host_headers
    "fstream|iostream|istream|ostream|filesystem|thread|mutex|future|chrono|csignal|signal\\.h"
    "|unistd\\.h|fcntl\\.h|dirent\\.h|dlfcn\\.h|termios\\.h|poll\\.h|pthread\\.h|spawn\\.h"
    "|sys/[^>]*|linux/[^>]*|stdio\\.h|stdlib\\.h|cstdlib")
string(JOIN "" host_headers ${host_headers})
# Calls of the C library that reach the host (files, streams, environment).
set(host_calls
    "(^|[^A-Za-z0-9_.>])(std::)?(fopen|freopen|fread|fwrite|fclose|fflush|fprintf|printf|puts"
    "|fputs|fgets|getenv|remove|rename|popen|open|unlink|tmpfile|perror|getchar|putchar)\\("
    "|(^|[^A-Za-z0-9_])(stdout|stderr|stdin|FILE)([^A-Za-z0-9_]|$)")
string(JOIN "" host_calls ${host_calls})

set(violations "")

# The ruled folder a folder belongs to: the deepest one that holds it (the
# folder itself when none does).
function(owner folder result)
  set(best ${folder})
  set(length 0)
  foreach(other ${ruled})
    string(LENGTH "${other}" n)
    if((folder STREQUAL other OR folder MATCHES "^${other}/") AND n GREATER length)
      set(best ${other})
      set(length ${n})
    endif()
  endforeach()
  set(${result} ${best} PARENT_SCOPE)
endfunction()

# Checks the files of `where` (a folder with its sub-folders, or one file)
# against the folders and headers that follow it.
function(check where)
  if(IS_DIRECTORY ${SOURCE_DIR}/${where})
    file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${where}/*.h
         ${SOURCE_DIR}/${where}/*.cpp)
    list(REMOVE_ITEM files ${own_rules})
    foreach(other ${ruled})
      string(FIND "${other}" "${where}/" at)
      if(at EQUAL 0)
        list(FILTER files EXCLUDE REGEX "^${other}/")
      endif()
    endforeach()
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
      owner(${folder} layer)
      if(NOT included IN_LIST ARGN AND NOT layer IN_LIST ARGN)
        list(APPEND found "${file} includes ${included}")
      endif()
    endforeach()
  endforeach()
  set(violations ${found} PARENT_SCOPE)
endfunction()

# Checks that the logic files of `where` (with its sub-folders) neither
# include a host header nor call the host through the C library.
function(check_logic where)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${where}/*.h
       ${SOURCE_DIR}/${where}/*.cpp)
  list(REMOVE_ITEM files ${own_rules})
  set(found ${violations})
  foreach(file ${files})
    file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<(${host_headers})>")
    foreach(line ${lines})
      string(STRIP "${line}" line)
      list(APPEND found "${file} includes a host header: ${line}")
    endforeach()
    file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "${host_calls}")
    foreach(line ${lines})
      if(NOT line MATCHES "^[ \t]*//")
        string(STRIP "${line}" line)
        list(APPEND found "${file} calls the host: ${line}")
      endif()
    endforeach()
  endforeach()
  set(violations ${found} PARENT_SCOPE)
endfunction()

check(platform/format ${format})
check(platform/image ${image})
check(platform/dos ${dos})
check(platform ${interfaces})
check(platform/volume ${volume})
check(platform/bios ${bios})
check(platform/host ${host})
check(platform/testing ${testing})
check(common ${logic})
check(cleaner cleaner ${logic})
check(verifier verifier ${logic})
foreach(file ${entry_files})
  get_filename_component(program ${file} DIRECTORY)
  check(${file} ${program} ${logic} platform/host)
endforeach()
check_logic(common)
check_logic(cleaner)
check_logic(verifier)

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes that reach a higher layer or the host:\n  ${text}")
endif()
