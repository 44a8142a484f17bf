# One static library per folder, built from every .cpp in it, so that adding a unit needs no
# edit here. Sources are found again when a file is added (CONFIGURE_DEPENDS). BROWSER_WITHOUT
# names the folder's files that the browser build leaves out (they need a library or a
# service the browser does not have).
function(retrace_folder_library name)
  cmake_parse_arguments(ARG "" "" "LINK;BROWSER_WITHOUT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(EMSCRIPTEN)
    foreach(file ${ARG_BROWSER_WITHOUT})
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    endforeach()
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINK} PRIVATE retrace_warnings)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()
