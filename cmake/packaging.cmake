# What is installed and how it is packed:
#   cpack --preset deb[-<system>]      nagyszam_<version>_<arch>.deb
#   cpack --preset rpm[-<system>]      nagyszam-<version>-1.<arch>.rpm
#   cpack --preset windows-zip         nagyszam-<version>-win64.zip
set(NAGYSZAM_COPYRIGHT "Copyright (c) 2026 the nagyszam developers")
set(nagyszam_maintainer "nagyszam developers <nagyszam@example.org>")

# Folders made by the install are 755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

# Each package takes the license in the form of its system: Debian's
# machine-readable copyright and the changelog in /usr/share/doc, the RPM's
# license file, LICENSE.txt beside the Windows program. These parts are
# installed only into the package that wants them.
if(WIN32)
  install(TARGETS nagyszam RUNTIME DESTINATION .)
  install(FILES docs/README-windows.txt DESTINATION . RENAME README.txt)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  configure_file(packaging/nagyszam.rc.in nagyszam.rc @ONLY)
  target_sources(nagyszam PRIVATE ${PROJECT_BINARY_DIR}/nagyszam.rc)
else()
  install(TARGETS nagyszam RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(docs/nagyszam.1.in nagyszam.1 @ONLY)
  # Compressed as Debian compresses: the best ratio, no name or time inside.
  find_program(GZIP gzip)
  if(GZIP)
    add_custom_command(OUTPUT nagyszam.1.gz
      COMMAND ${GZIP} -9n -c nagyszam.1 > nagyszam.1.gz
      DEPENDS ${PROJECT_BINARY_DIR}/nagyszam.1 VERBATIM)
    add_custom_target(nagyszam_man ALL DEPENDS nagyszam.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/nagyszam.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(STATUS "nagyszam: the man page is installed uncompressed (gzip not found)")
    install(FILES ${PROJECT_BINARY_DIR}/nagyszam.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
  if(GZIP)
    add_custom_command(OUTPUT changelog.gz
      COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > changelog.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
    add_custom_target(nagyszam_changelog ALL DEPENDS changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
            COMPONENT deb EXCLUDE_FROM_ALL)
  endif()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/nagyszam
          COMPONENT rpm EXCLUDE_FROM_ALL)
endif()

# The architecture names of each packaging system for the target processor.
set(nagyszam_processor ${CMAKE_SYSTEM_PROCESSOR})
if(NOT CMAKE_CROSSCOMPILING AND nagyszam_processor MATCHES "^(x86_64|AMD64)$")
  # A 32-bit build on a 64-bit machine says so in its pointer size alone.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(nagyszam_processor i686)
  endif()
endif()
if(nagyszam_processor MATCHES "^(x86_64|AMD64|amd64)$")
  set(nagyszam_deb_arch amd64)
  set(nagyszam_rpm_arch x86_64)
elseif(nagyszam_processor MATCHES "^(aarch64|arm64|ARM64)$")
  set(nagyszam_deb_arch arm64)
  set(nagyszam_rpm_arch aarch64)
elseif(nagyszam_processor MATCHES "^arm")
  set(nagyszam_deb_arch armhf)
  set(nagyszam_rpm_arch armv7hl)
elseif(nagyszam_processor MATCHES "^(i[3-6]86|x86)$")
  set(nagyszam_deb_arch i386)
  set(nagyszam_rpm_arch i686)
elseif(nagyszam_processor STREQUAL "s390x")
  set(nagyszam_deb_arch s390x)
  set(nagyszam_rpm_arch s390x)
else()
  set(nagyszam_deb_arch ${nagyszam_processor})
  set(nagyszam_rpm_arch ${nagyszam_processor})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nagyszam)
set(CPACK_PACKAGE_VENDOR "nagyszam developers")
set(CPACK_PACKAGE_CONTACT ${nagyszam_maintainer})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compare and add whole numbers of any length")
# Wrapped as both systems want a description: lines of at most 80.
set(CPACK_PACKAGE_DESCRIPTION [=[nagyszam asks for two whole numbers, says which is the smaller and
which the larger, and prints their sum. The numbers stay decimal text
from input to output, so their length is limited by disk alone: words
far past 4 GiB are read where they lie in a file, and what a pipe brings
past the memory budget waits in a temporary file.]=])
set(CPACK_PACKAGE_INSTALL_DIRECTORY nagyszam)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/prepare_package.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/finish_package.cmake)
if(WIN32)
  set(CPACK_STRIP_FILES ON)
else()
  set(NAGYSZAM_STRIP_PROGRAM ON)
endif()
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${nagyszam_deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "${CPACK_PACKAGE_DESCRIPTION}")
# dpkg-shlibdeps reads the build machine's libraries; for another system
# the dependencies are worked out at packing time from the symbols that the
# program takes from each library (cmake/deb_depends.cmake).
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${nagyszam_rpm_arch})
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_SUMMARY "Compare and add whole numbers of any length")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Engineering")
set(CPACK_RPM_PACKAGE_LICENSE "MIT")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
# The Packager tag, no build host, and times from SOURCE_DATE_EPOCH.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${nagyszam_maintainer}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none")
if(CMAKE_CROSSCOMPILING)
  # rpmbuild's own pass over the program, with the tools of its system.
  string(APPEND CPACK_RPM_SPEC_MORE_DEFINE "
%define __strip ${CMAKE_STRIP}
%define __objdump ${CMAKE_OBJDUMP}")
endif()
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1
  /usr/share/licenses)
set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/nagyszam/LICENSE")

# The RPM changelog, from the Debian one, newest entry first.
file(STRINGS packaging/changelog nagyszam_changelog_lines)
set(nagyszam_rpm_changelog "")
set(nagyszam_entry_version "")
set(nagyszam_entry_items "")
foreach(line IN LISTS nagyszam_changelog_lines)
  if(line MATCHES "^nagyszam \\(([^)]+)\\)")
    set(nagyszam_entry_version ${CMAKE_MATCH_1})
    set(nagyszam_entry_items "")
  elseif(line MATCHES "^  \\* (.*)$")
    string(APPEND nagyszam_entry_items "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^    (.*)$")
    string(APPEND nagyszam_entry_items "  ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^ -- (.+>)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
    # RPM wants "Wed Dec 16 2026", Debian says "Wed, 16 Dec 2026".
    set(nagyszam_heading "${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5} ${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^([A-Z][a-z][a-z] [A-Z][a-z][a-z]) ([0-9]) " "\\1 0\\2 " nagyszam_heading
           "${nagyszam_heading}")
    string(APPEND nagyszam_rpm_changelog
      "* ${nagyszam_heading} - ${nagyszam_entry_version}-${CPACK_RPM_PACKAGE_RELEASE}\n"
      "${nagyszam_entry_items}\n")
  endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/rpm-changelog "${nagyszam_rpm_changelog}")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME nagyszam-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()

# Read by cpack for each package: the time of its files, the parts it
# installs, and the dependencies of a .deb for another system.
configure_file(cmake/cpack_options.cmake.in cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_options.cmake)
include(CPack)
