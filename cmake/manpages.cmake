# The manual pages: every docs/*.1, with its version set from project(), its date from the
# changelog, and compressed as
# man-db and Debian expect, built with the programs and installed in section 1.
file(GLOB dorva_man_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.1)
find_program(DORVA_GZIP gzip)
set(suffix "")
if(DORVA_GZIP)
  set(suffix .gz)
endif()

# Every page carries the date of the release it belongs to: the latest changelog entry's.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog.in signature REGEX "^ -- " LIMIT_COUNT 1)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
if(NOT signature MATCHES ", ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog.in: no date in its first entry's \"${signature}\"")
endif()
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
string(LENGTH "${month}" length)
if(length EQUAL 1)
  set(month 0${month})
endif()
set(day ${CMAKE_MATCH_1})
string(LENGTH "${day}" length)
if(length EQUAL 1)
  set(day 0${day})
endif()
set(DORVA_RELEASE_DATE ${CMAKE_MATCH_3}-${month}-${day})

set(dorva_man_pages)  # what is installed
set(dorva_man_texts)  # the same pages uncompressed, for the version check
foreach(source IN LISTS dorva_man_sources)
  get_filename_component(name ${source} NAME)
  set(page ${PROJECT_BINARY_DIR}/man/${name})
  add_custom_command(
    OUTPUT ${page}${suffix}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${page} -DVERSION=${PROJECT_VERSION}
            -DDATE=${DORVA_RELEASE_DATE} -DGZIP=${DORVA_GZIP} -P ${CMAKE_CURRENT_LIST_DIR}/man_page.cmake
    DEPENDS ${source} ${CMAKE_CURRENT_LIST_DIR}/man_page.cmake
            ${PROJECT_SOURCE_DIR}/packaging/changelog.in
    COMMENT "Manual page ${name} (dorva ${PROJECT_VERSION})"
    VERBATIM)
  list(APPEND dorva_man_pages ${page}${suffix})
  list(APPEND dorva_man_texts ${page})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${dorva_man_pages})
install(FILES ${dorva_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Until dorva-board has a page of its own, `man dorva-board` opens dorva(1), which covers it.
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/docs/dorva-board.1)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
  file(CREATE_LINK dorva.1${suffix} ${PROJECT_BINARY_DIR}/man/dorva-board.1${suffix} SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/man/dorva-board.1${suffix}
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
