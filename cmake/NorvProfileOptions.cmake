# Per-target build settings. Nothing here touches global flags: every target of the project
# opts in with norv_profile_target_options(), and consumers of the installed package get none.

option(NORV_PROFILE_WERROR "Treat compiler warnings as errors" OFF)
set(NORV_PROFILE_SANITIZERS "" CACHE STRING
    "Sanitizers for every target of the project, e.g. 'address;undefined' or 'thread'")

function(norv_profile_target_options target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${NORV_PROFILE_WERROR}>:/WX>)
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                                           $<$<BOOL:${NORV_PROFILE_WERROR}>:-Werror>)
  # g++ 12 at -O3 warns of an overlapping copy inside the standard library's own
  # operator+(const char*, std::string&&), which copies nothing that overlaps (GCC bug 105329):
  # seen on eight such concatenations of the tool, in release builds only.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
  if(NORV_PROFILE_SANITIZERS)
    list(JOIN NORV_PROFILE_SANITIZERS "," sanitizers)
    # Recovering would let a test pass after a report; stop at the first finding instead.
    set(flags -fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(${target} PRIVATE ${flags})
    target_link_options(${target} PRIVATE ${flags})
  endif()
endfunction()
