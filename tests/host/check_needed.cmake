# Fails when the dorva executable asks the loader for ncursesw or its terminfo library: it links
# both from their archives (host/term/CMakeLists.txt), as docs/architecture.md and the package's
# lintian override say, so that `ldd dorva` names neither.
#   cmake -DREADELF=/usr/bin/readelf -DDORVA=build/release/host/dorva -P check_needed.cmake
if(NOT READELF OR NOT EXISTS "${READELF}")
  message("no readelf: the dynamic section cannot be read")  # the test's SKIP_REGULAR_EXPRESSION
  return()
endif()
execute_process(COMMAND ${READELF} -d ${DORVA} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${DORVA}: exit ${status}")
endif()
string(REGEX MATCHALL "NEEDED[^\n]*\\[[^]\n]*" lines "${dynamic}")
string(REGEX REPLACE "NEEDED[^[;]*\\[" "" needed "${lines}")
string(REGEX MATCHALL "lib(ncurses|tinfo)[^;]*" shared "${needed}")
if(shared)
  message(FATAL_ERROR "${DORVA} loads ${shared} at run time; it is meant to carry them")
endif()
message(STATUS "${DORVA}: ncursesw linked in, needs only ${needed}")
