# Fails when the dorva executable uses the C++ stream or filesystem libraries. Their first stream
# sets up every locale facet of the library (time, money, wide characters), a few hundred KiB of
# code that the program maps and touches at start, for text that stdio writes as well; the
# filesystem library is some 50 KiB more for what opendir, readlink and realpath do.
#   cmake -DNM=/usr/bin/nm -DDORVA=build/release/host/dorva -P check_no_stream_library.cmake
if(NOT NM OR NOT EXISTS "${NM}")
  message("no nm: the symbols cannot be read")  # the test's SKIP_REGULAR_EXPRESSION
  return()
endif()
execute_process(COMMAND ${NM} -C ${DORVA} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -C ${DORVA}: exit ${status}")
endif()
string(REGEX MATCHALL "[^\n]*(std::locale::locale\\(|std::ios_base::Init::Init\\(|std::filesystem::)[^\n]*"
       found "${symbols}")
if(found)
  string(REPLACE ";" "\n" text "${found}")
  message(FATAL_ERROR "${DORVA} uses streams or std::filesystem (write through stdio, read "
                      "with the C library's calls instead):\n${text}")
endif()
message(STATUS "no stream library in ${DORVA}")
