# AddressSanitizer + UndefinedBehaviorSanitizer for the whole build when HALYARD_SANITIZE is on;
# ThreadSanitizer when HALYARD_TSAN is on. The two cannot share one build.
option(HALYARD_TSAN "Build with ThreadSanitizer" OFF)
if(HALYARD_SANITIZE AND HALYARD_TSAN)
  message(FATAL_ERROR "HALYARD_SANITIZE and HALYARD_TSAN exclude each other: use one build directory for each")
endif()
if(HALYARD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(HALYARD_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
