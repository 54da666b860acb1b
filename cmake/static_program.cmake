# The program with the C library linked in (build/<preset>/static/nagyszam),
# for the Linux systems that the packages cannot serve: an older or another
# C library, or a root that holds nothing but the program. Packed by
# cpack --preset static-tgz[-<system>].
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT NAGYSZAM_HARDENED)
  message(FATAL_ERROR "nagyszam: NAGYSZAM_STATIC is for hardened Linux builds "
                      "(Release, NAGYSZAM_HARDENING on, no sanitizers or coverage counters)")
endif()

include(CheckCXXSourceCompiles)
set(nagyszam_threaded_program "#include <thread>
int main() { std::thread t([] {}); t.join(); }")
# Position independent where the C library has the start file of such a
# program (rcrt1.o); Debian's glibc for armhf and s390x has none, so there
# the program is static at a fixed address.
set(CMAKE_REQUIRED_FLAGS "-fPIE")
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
check_cxx_source_compiles("${nagyszam_threaded_program}" nagyszam_links_static_pie)
unset(CMAKE_REQUIRED_FLAGS)
if(nagyszam_links_static_pie)
  set(nagyszam_static_link -static-pie)
else()
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  check_cxx_source_compiles("${nagyszam_threaded_program}" nagyszam_links_static)
  if(NOT nagyszam_links_static)
    message(FATAL_ERROR "nagyszam: NAGYSZAM_STATIC needs the static C library "
                        "(libc.a: libc6-dev on Debian, glibc-static on RPM systems)")
  endif()
  set(nagyszam_static_link -static)
  message(STATUS "nagyszam: the static program is not position independent "
                 "(this C library has no rcrt1.o)")
endif()
unset(CMAKE_REQUIRED_LINK_OPTIONS)

add_executable(nagyszam_static src/main.cpp)
set_target_properties(nagyszam_static PROPERTIES
  OUTPUT_NAME nagyszam
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/static)
if(nagyszam_static_link STREQUAL "-static")
  set_target_properties(nagyszam_static PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endif()
# Among the libraries, so that it comes after CMake's own -pie or -no-pie,
# which would otherwise ask for a loader that is not there.
target_link_libraries(nagyszam_static PRIVATE nagyszam_console nagyszam_warnings
  ${nagyszam_static_link})

# The archive holds one folder: the program, its man page, the license and
# a short readme.
install(TARGETS nagyszam_static RUNTIME DESTINATION . COMPONENT static EXCLUDE_FROM_ALL)
set(nagyszam_man_page ${PROJECT_BINARY_DIR}/nagyszam.1)
if(GZIP)
  set(nagyszam_man_page ${PROJECT_BINARY_DIR}/nagyszam.1.gz)
endif()
install(FILES ${nagyszam_man_page} DESTINATION . COMPONENT static EXCLUDE_FROM_ALL)
install(FILES LICENSE DESTINATION . COMPONENT static EXCLUDE_FROM_ALL)
install(FILES docs/README-linux.txt DESTINATION . RENAME README.txt COMPONENT static
        EXCLUDE_FROM_ALL)
