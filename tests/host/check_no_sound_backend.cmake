# Fails when the dorva executable carries dorva-board's sound back-ends (libsndfile, PortAudio)
# or its filter design (liquid-dsp): the board dorva simulates is the command set, not its sound.
#   cmake -DNM=/usr/bin/nm -DDORVA=build/release/host/dorva -P check_no_sound_backend.cmake
if(NOT NM OR NOT EXISTS "${NM}")
  message("no nm: the symbols cannot be read")  # the test's SKIP_REGULAR_EXPRESSION
  return()
endif()
execute_process(COMMAND ${NM} -C ${DORVA} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -C ${DORVA}: exit ${status}")
endif()
string(REGEX MATCHALL "[^\n]* (sf_open|Pa_Initialize|firdes_|iirfilt_|board::DspChain)[^\n]*"
       found "${symbols}")
if(found)
  string(REPLACE ";" "\n" text "${found}")
  message(FATAL_ERROR "${DORVA} carries dorva-board's sound:\n${text}")
endif()
message(STATUS "no sound back-end in ${DORVA}")
