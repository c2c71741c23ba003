# Warning flags shared by every target of the project.
function(halyard_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(HALYARD_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
