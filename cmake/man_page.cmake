# One manual page for installation: SOURCE with the date and version fields of its .TH line set
# to DATE and "dorva VERSION", written to OUTPUT, and OUTPUT.gz beside it when GZIP is given
# (-n: no name or time stamp in the archive, so the same page always compresses to the same
# bytes).
#   cmake -DSOURCE=docs/dorva.1 -DOUTPUT=build/man/dorva.1 -DVERSION=1.0.0 -DDATE=2026-12-24
#         [-DGZIP=gzip] -P man_page.cmake
file(READ ${SOURCE} page)
# .TH title section date source manual: the third field is the date, the fourth the source and
# its version.
set(field "(\"[^\"\n]*\"|[^ \"\n]+)")
set(th "(^|\n)(\\.TH +${field} +${field} +)${field} +${field}")
if(NOT page MATCHES "${th}")
  message(FATAL_ERROR "${SOURCE}: no .TH line with a title, section, date and version field")
endif()
string(REGEX REPLACE "${th}" "\\1\\2\"${DATE}\" \"dorva ${VERSION}\"" page "${page}")
# A link left from when this page was absent would be written through: it goes first.
file(REMOVE ${OUTPUT} ${OUTPUT}.gz)
file(WRITE ${OUTPUT} "${page}")
if(GZIP)
  execute_process(COMMAND ${GZIP} -9nc ${OUTPUT} OUTPUT_FILE ${OUTPUT}.gz RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${GZIP} ${OUTPUT}: ${status}")
  endif()
endif()
