# Compiles resource files into the binary as a table of (path, bytes). Resource paths are the
# file's path below BASE_DIR with a leading "/" (templates/rib-in.hbs -> /templates/rib-in.hbs);
# EXTRA entries are given as file=path.
function(halyard_embed_resources)
  cmake_parse_arguments(ARG "" "OUTPUT;BASE_DIR" "FILES;EXTRA" ${ARGN})
  set(entries)
  foreach(file IN LISTS ARG_FILES)
    file(RELATIVE_PATH rel ${ARG_BASE_DIR} ${file})
    list(APPEND entries "${file}=/${rel}")
  endforeach()
  list(APPEND entries ${ARG_EXTRA})
  set(deps)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "=.*$" "" file "${entry}")
    list(APPEND deps ${file})
  endforeach()
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ARG_OUTPUT} "-DENTRIES=${entries}" -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedResourcesScript.cmake
    DEPENDS ${deps} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EmbedResourcesScript.cmake
    COMMENT "Embedding resources"
    VERBATIM)
endfunction()
