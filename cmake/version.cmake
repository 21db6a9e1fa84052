# The version as a header in the build tree (target dorva_version), so that a new version in
# project() reaches every program at the next build.
configure_file(${CMAKE_CURRENT_LIST_DIR}/dorva_version.hpp.in
               ${PROJECT_BINARY_DIR}/generated/dorva_version.hpp @ONLY)
add_library(dorva_version INTERFACE)
target_include_directories(dorva_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
