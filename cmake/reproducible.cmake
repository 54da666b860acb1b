# The same commit gives the same bytes wherever and whenever it is built:
# no build folder in the program, no link time in a Windows executable, and
# the time of every packed file from SOURCE_DATE_EPOCH, which is the last
# commit's time where the variable is not set.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options("$<${nagyszam_optimised_configs}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
                      "$<${nagyszam_optimised_configs}:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")
endif()
if(MINGW)
  add_link_options(LINKER:--no-insert-timestamp)
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(NAGYSZAM_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(nagyszam_epoch_from "SOURCE_DATE_EPOCH")
else()
  find_package(Git QUIET)
  set(NAGYSZAM_SOURCE_DATE_EPOCH "")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE NAGYSZAM_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE nagyszam_git_result ERROR_QUIET)
    if(NOT nagyszam_git_result EQUAL 0)
      set(NAGYSZAM_SOURCE_DATE_EPOCH "")
    endif()
  endif()
  set(nagyszam_epoch_from "the last commit")
  if(NAGYSZAM_SOURCE_DATE_EPOCH STREQUAL "")
    # Sources without their history: the time of the changelog's newest entry
    # would need a date parser; the changelog file's own time does.
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/packaging/changelog NAGYSZAM_SOURCE_DATE_EPOCH "%s" UTC)
    set(nagyszam_epoch_from "the changelog file's time")
  endif()
endif()
if(NOT NAGYSZAM_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "nagyszam: SOURCE_DATE_EPOCH must be a whole number of seconds since "
                      "1970-01-01 UTC, not '${NAGYSZAM_SOURCE_DATE_EPOCH}'")
endif()
