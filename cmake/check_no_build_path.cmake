# Fails when a program keeps a path of the tree it was built from (the sources or the build
# directory) in what it loads: such a path is dead on every other machine, and a program that
# printed one would send its user there. The debug sections, which name the sources by design
# and are stripped from the package, are left out.
#   cmake -DOBJCOPY=/usr/bin/objcopy -DPROGRAMS="a;b" -DTREES="/src;/src/build" -DWORK=dir -P check_no_build_path.cmake
if(NOT OBJCOPY OR NOT EXISTS "${OBJCOPY}")
  message("no objcopy: the debug sections cannot be left out")  # the test's SKIP_REGULAR_EXPRESSION
  return()
endif()
file(MAKE_DIRECTORY ${WORK})
set(failures "")
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name ${program} NAME)
  set(stripped ${WORK}/${name}.stripped)
  execute_process(COMMAND ${OBJCOPY} --strip-debug ${program} ${stripped} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJCOPY} --strip-debug ${program}: exit ${status}")
  endif()
  foreach(tree IN LISTS TREES)
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${tree}")
    file(STRINGS ${stripped} found REGEX "${pattern}")
    if(found)
      string(REPLACE ";" "\n  " found "${found}")
      string(APPEND failures "${name} keeps ${tree}:\n  ${found}\n")
    endif()
  endforeach()
  file(REMOVE ${stripped})
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "no path of ${TREES} in ${PROGRAMS}")
