# Refuses an include that points up: every file under SRC/<layer>/ may include only headers of
# its own layer, of the layers before it in LAYERS, and of the published algorithms in deps
# (crypto/). Linking cannot catch an upward include that only uses a header, this check can.
#
# usage: cmake -DSRC=<folder of the layer folders> -DLAYERS="base;platform;..." -P checklayers.cmake
# Prints one line per offending include and fails when there is any.

cmake_minimum_required(VERSION 3.20)
if(NOT SRC OR NOT LAYERS)
  message(FATAL_ERROR "usage: cmake -DSRC=<folder> -DLAYERS=<list, lowest first> -P checklayers.cmake")
endif()
set(external crypto)

file(GLOB folders LIST_DIRECTORIES true RELATIVE "${SRC}" "${SRC}/*")
set(offences "")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${SRC}/${folder}" AND NOT folder IN_LIST LAYERS)
    string(APPEND offences "${folder}/: a folder that is not a layer (add it to the layer list)\n")
  endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE "${SRC}" "${SRC}/*.h" "${SRC}/*.cpp" "${SRC}/*.inc" "${SRC}/*.def")
list(SORT sources)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" layer "${source}")
  list(FIND LAYERS "${layer}" rank)
  if(rank LESS 0)
    continue() # reported above as a folder that is not a layer
  endif()
  math(EXPR highest "${rank} + 1")
  list(SUBLIST LAYERS 0 ${highest} allowed)
  string(REPLACE ";" ", " allowedText "${allowed}")
  file(STRINGS "${SRC}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" target "${line}")
    if(NOT target MATCHES "/")
      if(line MATCHES "\"")
        string(APPEND offences "${source}: includes \"${target}\" without its layer folder\n")
      endif()
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" targetLayer "${target}")
    if(targetLayer IN_LIST external)
      continue()
    endif()
    if(NOT targetLayer IN_LIST LAYERS)
      # Angle brackets name system and library headers (<boost/...>); quotes must name a layer.
      if(line MATCHES "\"")
        string(APPEND offences "${source}: includes \"${target}\", which is in no layer\n")
      endif()
      continue()
    endif()
    if(NOT targetLayer IN_LIST allowed)
      string(APPEND offences "${source}: includes \"${target}\", but ${layer} may include only ${allowedText}\n")
    endif()
  endforeach()
endforeach()

if(offences)
  message("${offences}")
  message(FATAL_ERROR "includes that point up (layers, lowest first: ${LAYERS})")
endif()
message(STATUS "every include points down (layers, lowest first: ${LAYERS})")
