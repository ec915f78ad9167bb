# Turns the page's built files into a C++ table that the program serves from memory.
#   cmake -DSITE_DIR=<absolute web/dist> -DOUTPUT=<absolute .cpp> -P embedsite.cmake
# Every file under SITE_DIR except hidden ones becomes one entry {route path, bytes, size, content type},
# in path order. Without a built page (no index.html) a placeholder page that says how to build it takes
# its place, so the program builds on a machine without Node.js. OUTPUT is written only when its text
# changes, so an unchanged page compiles nothing.

cmake_minimum_required(VERSION 3.20)

foreach(var SITE_DIR OUTPUT)
  if(NOT IS_ABSOLUTE "${${var}}")
    message(FATAL_ERROR "embedsite.cmake: ${var} must be an absolute path")
  endif()
endforeach()

set(placeholder [[<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Velmarin Tool</title></head>
<body><p>This program was built without its web page. Build the page with
<code>npm ci &amp;&amp; npm run build</code> in the folder web/ of the sources, then build the program again.</p>
</body></html>
]])

# Content-Type by file name: the whole name first, then the extension.
function(content_type name out)
  get_filename_component(base "${name}" NAME)
  string(REGEX MATCH "[^.]*$" ext "${base}")
  string(TOLOWER "${ext}" ext)
  if(base STREQUAL "manifest.json")
    set(type "application/manifest+json")
  elseif(ext STREQUAL "html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL "js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL "css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL "json" OR ext STREQUAL "map")
    set(type "application/json")
  elseif(ext STREQUAL "txt")
    set(type "text/plain; charset=utf-8")
  elseif(ext STREQUAL "svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL "png")
    set(type "image/png")
  elseif(ext STREQUAL "ico")
    set(type "image/x-icon")
  else()
    set(type "application/octet-stream")
  endif()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

# One C++ array definition from the bytes written as hexadecimal digits, 24 bytes a line.
function(byte_array name hex out)
  if(hex STREQUAL "")
    set(${out} "const unsigned char ${name}[] = {0};\n" PARENT_SCOPE)
    return()
  endif()
  string(REPEAT ".." 24 line)
  string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out} "const unsigned char ${name}[] = {\n${bytes}\n};\n" PARENT_SCOPE)
endfunction()

set(names "")
if(IS_DIRECTORY "${SITE_DIR}")
  file(GLOB_RECURSE names RELATIVE "${SITE_DIR}" "${SITE_DIR}/*")
  list(FILTER names EXCLUDE REGEX "(^|/)\\.")
endif()
set(use_placeholder FALSE)
if(NOT "index.html" IN_LIST names)
  set(use_placeholder TRUE)
  list(APPEND names "index.html")
endif()
list(SORT names)

set(arrays "")
set(entries "")
set(i 0)
foreach(name IN LISTS names)
  if(name MATCHES "[\"\\]")
    message(FATAL_ERROR "embedsite.cmake: cannot embed a file whose name holds a quote or a backslash: ${name}")
  endif()
  if(use_placeholder AND name STREQUAL "index.html")
    string(HEX "${placeholder}" hex)
  else()
    file(READ "${SITE_DIR}/${name}" hex HEX)
  endif()
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  byte_array("file${i}" "${hex}" array)
  content_type("${name}" type)
  string(APPEND arrays "${array}")
  string(APPEND entries "    {\"/${name}\", file${i}, ${size}, \"${type}\"},\n")
  math(EXPR i "${i} + 1")
endforeach()

set(text "// The page's built files as data of the program, made from web/dist by cmake/embedsite.cmake.
// Generated, do not edit.
#include \"app/embedsite.h\"

namespace {
${arrays}} // namespace

extern const siteFile siteFileTable[] = {
${entries}};
extern const std::size_t siteFileCount = ${i};
")

set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT text STREQUAL old)
  file(WRITE "${OUTPUT}" "${text}")
  if(use_placeholder)
    message(WARNING "No built web page in ${SITE_DIR}: the program serves a placeholder page. "
      "Run `npm ci && npm run build` in web/ and build again.")
  endif()
endif()
