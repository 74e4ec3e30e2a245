# The scripts the client runs in its pages are .js files beside the C++ that
# injects them; they are built into the program as they are, byte for byte.
# velomark_page_scripts(TARGET HEADER NAME FILE [NAME FILE]...) writes HEADER
# (a path below the build's generated folder, e.g. "web/page_scripts.h") with
# one array "vm::scripts::NAME" per FILE, and rebuilds it when a FILE changes.
function(velomark_page_scripts target header)
  set(entries)
  set(files)
  set(rest ${ARGN})
  while(rest)
    list(POP_FRONT rest name file)
    get_filename_component(file ${file} ABSOLUTE)
    list(APPEND entries "${name}=${file}")
    list(APPEND files ${file})
  endwhile()
  list(JOIN entries "," joined)
  set(output ${CMAKE_BINARY_DIR}/generated/${header})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DENTRIES=${joined}
            -P ${CMAKE_SOURCE_DIR}/cmake/write_script_header.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/write_script_header.cmake
    COMMENT "Embedding the page scripts of ${header}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
