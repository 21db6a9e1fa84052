# Every place the version shows agrees with project(): both programs' --version and the
# manual pages' .TH lines, so a version written by hand anywhere is caught; and every page
# carries the one release date (the changelog's).
#   cmake -DVERSION=1.0.0 -DDATE=2026-12-24 -DDORVA=... -DBOARD=... "-DMAN_PAGES=a.1;b.1"
#         -P check_versions.cmake
set(failures "")
foreach(pair IN ITEMS "dorva=${DORVA}" "dorva-board=${BOARD}")
  string(REGEX REPLACE "=.*" "" name "${pair}")
  string(REGEX REPLACE "^[^=]*=" "" program "${pair}")
  execute_process(COMMAND ${program} --version OUTPUT_VARIABLE out RESULT_VARIABLE status
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "${name} ${VERSION}")
    string(APPEND failures "${name} --version: exit ${status}, printed \"${out}\"; "
                           "expected \"${name} ${VERSION}\"\n")
  endif()
endforeach()
if(NOT MAN_PAGES)
  string(APPEND failures "no manual page given\n")
endif()
foreach(page IN LISTS MAN_PAGES)
  file(STRINGS ${page} th REGEX "^\\.TH ")
  if(NOT th MATCHES "\"dorva ${VERSION}\"")
    string(APPEND failures "${page}: ${th}; expected the version field \"dorva ${VERSION}\"\n")
  endif()
  if(NOT th MATCHES "^\\.TH +[^ ]+ +[^ ]+ +\"${DATE}\" ")
    string(APPEND failures "${page}: ${th}; expected the date field \"${DATE}\"\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
