# Fails when the dorva executable carries code it must not, read from its symbols:
#   WHAT=streams  the C++ stream or filesystem libraries. Their first stream sets up every locale
#                 facet of the library (time, money, wide characters), a few hundred KiB of code
#                 that the program maps and touches at start, for text that stdio writes as well;
#                 the filesystem library is some 50 KiB more for what opendir, readlink and
#                 realpath do.
#   WHAT=sound    dorva-board's sound back-ends (libsndfile, PortAudio) or its filter design
#                 (liquid-dsp): the board dorva simulates is the command set, not its sound.
#   cmake -DNM=/usr/bin/nm -DDORVA=build/release/host/dorva -DWHAT=streams -P check_symbols.cmake
if(NOT NM OR NOT EXISTS "${NM}")
  message("no nm: the symbols cannot be read")  # the tests' SKIP_REGULAR_EXPRESSION
  return()
endif()
if(WHAT STREQUAL "streams")
  set(pattern "std::locale::locale\\(|std::ios_base::Init::Init\\(|std::filesystem::")
  set(why "uses streams or std::filesystem (write through stdio, read with the C library's calls "
          "instead)")
elseif(WHAT STREQUAL "sound")
  set(pattern " (sf_open|Pa_Initialize|firdes_|iirfilt_|board::DspChain)")
  set(why "carries dorva-board's sound")
else()
  message(FATAL_ERROR "WHAT=${WHAT}: streams or sound")
endif()
execute_process(COMMAND ${NM} -C ${DORVA} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -C ${DORVA}: exit ${status}")
endif()
string(REGEX MATCHALL "[^\n]*(${pattern})[^\n]*" found "${symbols}")
if(found)
  string(REPLACE ";" "\n" text "${found}")
  message(FATAL_ERROR "${DORVA} ${why}:\n${text}")
endif()
message(STATUS "${DORVA}: no ${WHAT}")
