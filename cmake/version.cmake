# retrace_version: the library that says the program's version and git revision
# (app/version.h). Its source is written at every build by version_stamp.cmake, so a new
# commit shows in --version without configuring again.
set(retrace_version_source ${PROJECT_BINARY_DIR}/generated/version.cpp)
add_custom_target(retrace_version_stamp
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DTEMPLATE=${PROJECT_SOURCE_DIR}/cmake/version.cpp.in -DOUTPUT=${retrace_version_source}
          -P ${PROJECT_SOURCE_DIR}/cmake/version_stamp.cmake
  BYPRODUCTS ${retrace_version_source}
  VERBATIM)
add_library(retrace_version STATIC ${retrace_version_source})
add_dependencies(retrace_version retrace_version_stamp)
target_include_directories(retrace_version PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(retrace_version PRIVATE retrace_warnings)
