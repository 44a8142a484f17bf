# Run at every build (cmake -P): writes the version source with the project's version and,
# in a git checkout, the revision it was built from. The file is rewritten only when its text
# changes, so a build on the same revision compiles nothing again. A source tree without git
# (a tarball) gets the version alone.
#   -DSOURCE_DIR=<tree> -DVERSION=<x.y> -DTEMPLATE=<version.cpp.in> -DOUTPUT=<version.cpp>
set(RETRACE_REVISION "")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --always --dirty --abbrev=10 --exclude=*
                  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed AND revision)
    set(RETRACE_REVISION "${revision}")
  endif()
endif()
set(RETRACE_VERSION "${VERSION}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
