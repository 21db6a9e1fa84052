# Installs the build into a fresh prefix and checks what a user of that copy reads: the installed
# dorva's --help names the README installed beside it, and every relative link in the installed
# Markdown documents leads to a file that was installed with them (the package carries only
# these, so a link into the source tree would be dead there).
#   cmake -DBUILD_DIR=build/release -DPREFIX=build/release/installed -P check_installed_documents.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} --prefix ${PREFIX}: exit ${status}")
endif()
set(failures "")

# dorva --help ends with the manual and the README of this prefix.
set(readme ${PREFIX}/share/doc/dorva/README.md)
if(NOT EXISTS ${readme})
  string(APPEND failures "no ${readme} installed\n")
endif()
execute_process(COMMAND ${PREFIX}/bin/dorva --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
string(REGEX MATCH "[^\n]*\n?$" last "${help}")
string(STRIP "${last}" last)
if(NOT status EQUAL 0 OR NOT last STREQUAL "More in man dorva and ${readme}")
  string(APPEND failures "installed dorva --help: exit ${status}, last line \"${last}\"; "
                         "expected \"More in man dorva and ${readme}\"\n")
endif()

# Every [text](target) and ![alt](target) in an installed document that is not a web address or
# an anchor of the same page names a file installed beside it.
file(GLOB_RECURSE documents ${PREFIX}/share/doc/dorva/*.md)
foreach(document IN LISTS documents)
  file(READ ${document} text)
  get_filename_component(dir ${document} DIRECTORY)
  # Brackets in a CMake list hold its separators: the links are marked without them first.
  string(REPLACE "](" "@link(" text "${text}")
  string(REGEX MATCHALL "@link\\([^])#\n ]+" links "${text}")
  foreach(link IN LISTS links)
    string(SUBSTRING "${link}" 6 -1 target)
    if(target MATCHES "^[a-z]+:")
      continue()
    endif()
    if(NOT EXISTS ${dir}/${target})
      file(RELATIVE_PATH shown ${PREFIX} ${document})
      string(APPEND failures "${shown} links ${target}, which is not installed\n")
    endif()
  endforeach()
endforeach()
if(NOT documents)
  string(APPEND failures "no Markdown document installed under ${PREFIX}/share/doc/dorva\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH documents count)
message(STATUS "dorva --help names ${readme}; the links of ${count} documents lead to installed "
               "files")
