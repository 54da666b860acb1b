# Optimised builds are hardened as Debian hardens its packages, each flag
# where the compiler and linker take it: a flag that is missing is left out
# and named in one line, never a failed build. Builds with sanitizers,
# fuzzing or coverage counters are left as they are: their own runtimes do
# that work, and fortified functions hide accesses from AddressSanitizer.
option(NAGYSZAM_HARDENING "Harden Release, RelWithDebInfo and MinSizeRel builds" ON)

set(nagyszam_optimised_configs "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
# Whether this build is hardened: what its packages are checked for.
set(NAGYSZAM_HARDENED OFF)

if(NAGYSZAM_HARDENING AND NOT NAGYSZAM_SANITIZED AND NOT NAGYSZAM_FUZZ AND NOT NAGYSZAM_COVERAGE
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckCXXCompilerFlag)
  include(CheckCXXSourceCompiles)
  include(CheckLinkerFlag)
  include(CheckPIESupported)

  set(nagyszam_hardening_missing "")
  set(nagyszam_hardening_compile "")
  set(nagyszam_hardening_link "")

  # Each flag alone, with warnings as errors, so that one the compiler only
  # warns of ("not supported for this target") counts as missing.
  function(nagyszam_try_compile_flag flag)
    string(MAKE_C_IDENTIFIER "nagyszam_has${flag}" result)
    set(CMAKE_REQUIRED_FLAGS "-Werror")
    check_cxx_compiler_flag("${flag}" ${result})
    if(${result})
      list(APPEND nagyszam_hardening_compile "${flag}")
    else()
      list(APPEND nagyszam_hardening_missing "${flag}")
    endif()
    set(nagyszam_hardening_compile "${nagyszam_hardening_compile}" PARENT_SCOPE)
    set(nagyszam_hardening_missing "${nagyszam_hardening_missing}" PARENT_SCOPE)
  endfunction()

  if(NOT WIN32)
    check_pie_supported(OUTPUT_VARIABLE nagyszam_pie_output LANGUAGES CXX)
    if(CMAKE_CXX_LINK_PIE_SUPPORTED)
      set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    else()
      list(APPEND nagyszam_hardening_missing "PIE")
    endif()
  endif()

  nagyszam_try_compile_flag(-fstack-protector-strong)
  # Windows probes every frame of a page or more itself (__chkstk), and
  # marks no branch targets that GCC's flags would make: those two flags are
  # for ELF systems (and MinGW-w64's GCC 12 fails on the first).
  if(NOT WIN32)
    nagyszam_try_compile_flag(-fstack-clash-protection)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
      nagyszam_try_compile_flag(-fcf-protection)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
      nagyszam_try_compile_flag(-mbranch-protection=standard)
    endif()
  endif()

  # _FORTIFY_SOURCE is a promise of the C library, not of the compiler:
  # level 3 where it is taken, else 2, checked in an optimised build.
  foreach(level 3 2)
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${level}")
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles("
      #include <cstring>
      #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < ${level}
      #error the C library does not fortify at this level
      #endif
      int main() { return 0; }" nagyszam_fortify_${level})
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_QUIET)
    if(nagyszam_fortify_${level})
      list(APPEND nagyszam_hardening_compile -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${level})
      break()
    endif()
  endforeach()
  if(NOT nagyszam_fortify_3 AND NOT nagyszam_fortify_2)
    list(APPEND nagyszam_hardening_missing "_FORTIFY_SOURCE")
  endif()

  if(NOT WIN32)
    # Relocations read-only after start, and every symbol bound then.
    check_linker_flag(CXX "LINKER:-z,relro,-z,now" nagyszam_has_relro_now)
    if(nagyszam_has_relro_now)
      list(APPEND nagyszam_hardening_link "LINKER:-z,relro,-z,now")
    else()
      list(APPEND nagyszam_hardening_missing "-z relro -z now")
    endif()
  endif()

  foreach(flag IN LISTS nagyszam_hardening_compile)
    add_compile_options("$<${nagyszam_optimised_configs}:${flag}>")
  endforeach()
  # The stack protector's runtime comes with the flag at the link: libssp
  # where the C library has none (MinGW-w64).
  if("-fstack-protector-strong" IN_LIST nagyszam_hardening_compile)
    list(APPEND nagyszam_hardening_link -fstack-protector-strong)
  endif()
  foreach(flag IN LISTS nagyszam_hardening_link)
    add_link_options("$<${nagyszam_optimised_configs}:${flag}>")
  endforeach()
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(NAGYSZAM_HARDENED ON)
  endif()
  if(nagyszam_hardening_missing)
    list(JOIN nagyszam_hardening_missing ", " nagyszam_hardening_missing)
    message(STATUS "nagyszam: hardened without ${nagyszam_hardening_missing} (not taken by this compiler or system)")
  endif()
endif()
