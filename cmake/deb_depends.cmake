# The Depends of a .deb for another system, worked out as dpkg-shlibdeps
# would if it could read that system's libraries: each library the program
# needs names its package, and the least version of that package is the
# highest that the symbols files of the build machine's own packages give
# for a symbol the program takes from it. The toolchains of every system
# come from one Debian release, so their libraries carry the same symbols;
# one the build machine's file lacks (an ABI's own, as ARM's __aeabi_*)
# counts by the version of its symbol set.
#
# As a script, for the tests:
#   cmake -DBINARY=nagyszam -DOBJDUMP=objdump -P deb_depends.cmake
# prints the Depends line.

function(nagyszam_deb_depends binary objdump out_var)
  execute_process(COMMAND ${objdump} -p ${binary} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
  execute_process(COMMAND ${objdump} -T ${binary} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed_too)
  if(failed OR failed_too)
    message(FATAL_ERROR "nagyszam: ${objdump} cannot read ${binary}")
  endif()

  # The package of each library, and which symbol sets it defines.
  set(packages "")
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
  foreach(line IN LISTS needed)
    string(REGEX REPLACE "NEEDED +" "" library "${line}")
    if(library MATCHES "^(lib(c|m|pthread|dl|rt)|ld-linux[-a-z0-9_]*)\\.so\\.[0-9]+$")
      set(package libc6)
    elseif(library STREQUAL "libgcc_s.so.1")
      set(package libgcc-s1)
    elseif(library STREQUAL "libstdc++.so.6")
      set(package libstdc++6)
    else()
      message(FATAL_ERROR "nagyszam: no package known for ${library}, which ${binary} needs")
    endif()
    list(APPEND packages ${package})
  endforeach()
  list(REMOVE_DUPLICATES packages)

  set(depends "")
  foreach(package IN LISTS packages)
    if(package STREQUAL "libc6")
      set(set_pattern "GLIBC_")
    elseif(package STREQUAL "libgcc-s1")
      set(set_pattern "GCC_")
    else()
      set(set_pattern "(GLIBCXX|CXXABI)_")
    endif()
    execute_process(COMMAND dpkg-query --control-path ${package} symbols
                    OUTPUT_VARIABLE symbols_file OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed OR NOT EXISTS "${symbols_file}")
      message(FATAL_ERROR "nagyszam: no symbols file of ${package} on this machine (dpkg-query)")
    endif()
    file(READ ${symbols_file} known)

    set(least "")
    string(REGEX MATCHALL "\\((${set_pattern}[A-Za-z0-9_.]+)\\) +[^\n]+" taken "${symbols}")
    foreach(entry IN LISTS taken)
      string(REGEX REPLACE "^\\(([^)]+)\\) +([^ ]+).*$" "\\2@\\1" symbol "${entry}")
      string(REGEX REPLACE "^.*@" "" symbol_set "${symbol}")
      string(REPLACE "." "\\." symbol "${symbol}")
      string(REPLACE "." "\\." symbol_set_pattern "${symbol_set}")
      string(REGEX MATCH "\n ${symbol} ([0-9.]+)" found "${known}")
      if(NOT found)
        string(REGEX MATCH "\n ${symbol_set_pattern}@${symbol_set_pattern} ([0-9.]+)" found "${known}")
      endif()
      if(found)
        set(version ${CMAKE_MATCH_1})
      elseif(symbol_set MATCHES "^(GLIBC|GCC)_([0-9.]+)$")
        set(version ${CMAKE_MATCH_2})
      else()
        continue()
      endif()
      if(least STREQUAL "" OR version VERSION_GREATER least)
        set(least ${version})
      endif()
    endforeach()
    if(least STREQUAL "" OR least STREQUAL "0")
      list(APPEND depends "${package}")
    else()
      list(APPEND depends "${package} (>= ${least})")
    endif()
  endforeach()
  list(SORT depends)
  list(JOIN depends ", " depends)
  set(${out_var} "${depends}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  nagyszam_deb_depends(${BINARY} ${OBJDUMP} depends)
  message("${depends}")
endif()
