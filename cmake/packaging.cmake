# The Debian package, made from the install rules: `cpack` (or `cpack -G DEB`) in a release
# build directory writes dorva_VERSION_ARCH.deb. Its dependencies are the ones dpkg-shlibdeps
# finds in the programs, so a library linked later needs no change here.
set(DORVA_PACKAGE_MAINTAINER "dorva developers <dorva@dorva.invalid>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# The changelog and the copyright file, as Debian keeps them under /usr/share/doc/dorva.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog.in latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^dorva \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog.in starts with \"${latest}\", but the project is "
                      "version ${PROJECT_VERSION}: add an entry for it at the top.")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(doc_files ${PROJECT_SOURCE_DIR}/packaging/copyright)
if(DORVA_GZIP)
  execute_process(COMMAND ${DORVA_GZIP} -9nc ${PROJECT_BINARY_DIR}/packaging/changelog
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND doc_files ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
else()
  list(APPEND doc_files ${PROJECT_BINARY_DIR}/packaging/changelog)
endif()
install(FILES ${doc_files} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The documents the README links, in the same place beside it as in the source tree, so that its
# links hold in /usr/share/doc/dorva too.
file(GLOB doc_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${doc_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# dorva's static link of ncursesw (host/CMakeLists.txt) is deliberate: lintian is told why, in
# the package only (an install by hand has no use for it).
set(package_only ${PROJECT_BINARY_DIR}/packaging/package-only)
file(REMOVE_RECURSE ${package_only})
if(DORVA_NCURSESW_ARCHIVE AND DORVA_TINFO_ARCHIVE AND NOT DORVA_SANITIZE)
  set(overrides ${package_only}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/lintian-overrides ${overrides}/dorva COPYONLY)
  file(CHMOD_RECURSE ${package_only} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                             WORLD_READ WORLD_EXECUTE)
  set(CPACK_INSTALLED_DIRECTORIES ${package_only} .)  # the tree as it stands, from /
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dorva)
set(CPACK_PACKAGE_CONTACT "${DORVA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "terminal and control program for a CW/SSB audio filter board")
# The long description, wrapped for an 80-column terminal as Debian wants it.
file(READ ${PROJECT_SOURCE_DIR}/packaging/description CPACK_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # dorva_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ncurses-term)  # terminfo for terminals ncurses-base lacks
set(CPACK_STRIP_FILES ON)
include(CPack)

if(DORVA_TESTS AND TARGET dorva)
  add_test(NAME versions_agree
           COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DDATE=${DORVA_RELEASE_DATE}
                   -DDORVA=$<TARGET_FILE:dorva>
                   -DBOARD=$<TARGET_FILE:dorva-board> "-DMAN_PAGES=${dorva_man_texts}"
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_versions.cmake)
  set_tests_properties(versions_agree PROPERTIES LABELS unit)

  # What a user of an installed copy reads: --help names the README installed beside the
  # program, and the documents' links lead to files installed with them.
  add_test(NAME installed_documents
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DPREFIX=${PROJECT_BINARY_DIR}/installed-documents
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_installed_documents.cmake)
  set_tests_properties(installed_documents PROPERTIES LABELS unit)

  # No path of this tree in the programs as the package ships them (optimised, debug sections
  # stripped; a build with assertions or sanitizers names its sources in their messages).
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT DORVA_SANITIZE)
    add_test(NAME programs_keep_no_build_path
             COMMAND ${CMAKE_COMMAND} -DOBJCOPY=${CMAKE_OBJCOPY}
                     "-DPROGRAMS=$<TARGET_FILE:dorva>;$<TARGET_FILE:dorva-board>"
                     "-DTREES=${PROJECT_SOURCE_DIR};${PROJECT_BINARY_DIR}"
                     -DWORK=${PROJECT_BINARY_DIR}/no-build-path
                     -P ${CMAKE_CURRENT_LIST_DIR}/check_no_build_path.cmake)
    set_tests_properties(programs_keep_no_build_path PROPERTIES LABELS unit
                         SKIP_REGULAR_EXPRESSION "no objcopy: ")
  endif()
endif()
