# The build information resource: key=value lines read by the start-up version line.
set(HALYARD_BUILD_VERSION "0.1.4~347" CACHE STRING "Version carried in the build information")

function(halyard_build_info output)
  string(TIMESTAMP build_time "%Y-%m-%dT%H:%M:%S.000Z" UTC)
  file(WRITE ${output}.in
    "build.artifact=halyard\n"
    "build.group=net.vornel.bgp\n"
    "build.name=vn-bgp-halyard\n"
    "build.time=${build_time}\n"
    "build.version=${HALYARD_BUILD_VERSION}\n")
  # Only replace the file when the version changes, so the time stamp does not force a rebuild.
  if(EXISTS ${output})
    file(READ ${output} old)
    file(READ ${output}.in new)
    string(REGEX REPLACE "build.time=[^\n]*\n" "" old_cmp "${old}")
    string(REGEX REPLACE "build.time=[^\n]*\n" "" new_cmp "${new}")
    if(old_cmp STREQUAL new_cmp)
      return()
    endif()
  endif()
  file(RENAME ${output}.in ${output})
endfunction()
