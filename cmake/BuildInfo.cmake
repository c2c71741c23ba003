# The build information resource: key=value lines read by the start-up version line.
set(HALYARD_BUILD_VERSION "0.1.4~347" CACHE STRING "Version carried in the build information")

function(halyard_build_info output)
  # %f is the microseconds of the clock; SOURCE_DATE_EPOCH, when set, gives the instant instead
  # (whole seconds, so ".000000"), which keeps a reproducible build reproducible.
  string(TIMESTAMP build_time "%Y-%m-%dT%H:%M:%S.%fZ" UTC)
  file(WRITE ${output}.in
    "build.artifact=halyard\n"
    "build.group=net.vornel.bgp\n"
    "build.name=vn-bgp-halyard\n"
    "build.time=${build_time}\n"
    "build.version=${HALYARD_BUILD_VERSION}\n")
  # Only replace the file when the version (or the form of the time stamp) changes, so the time
  # stamp alone does not force a rebuild.
  if(EXISTS ${output})
    file(READ ${output} old)
    file(READ ${output}.in new)
    string(REGEX REPLACE "build.time=[^\n]*\n" "" old_cmp "${old}")
    string(REGEX REPLACE "build.time=[^\n]*\n" "" new_cmp "${new}")
    string(REGEX MATCH "build.time=[^\n]*" old_time "${old}")
    string(REGEX MATCH "build.time=[^\n]*" new_time "${new}")
    string(REGEX REPLACE "[0-9]" "0" old_form "${old_time}")
    string(REGEX REPLACE "[0-9]" "0" new_form "${new_time}")
    if(old_cmp STREQUAL new_cmp AND old_form STREQUAL new_form)
      file(REMOVE ${output}.in)
      return()
    endif()
  endif()
  file(RENAME ${output}.in ${output})
endfunction()
