# retrace_embed(<target> <symbol> <file>): the bytes of <file> become
#   inline constexpr unsigned char <symbol>[] in the generated header "embedded/<symbol>.h",
# regenerated whenever the file changes. The program opens no file to run the show.
set(RETRACE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)
set(RETRACE_EMBED_DIR ${PROJECT_BINARY_DIR}/embedded)

function(retrace_embed target symbol file)
  set(out ${RETRACE_EMBED_DIR}/embedded/${symbol}.h)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DSYMBOL=${symbol} -P ${RETRACE_EMBED_SCRIPT}
    DEPENDS ${file} ${RETRACE_EMBED_SCRIPT}
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PUBLIC ${RETRACE_EMBED_DIR})
endfunction()
