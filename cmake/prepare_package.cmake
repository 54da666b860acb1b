# Run by cpack on the files it is about to pack.

# On Linux the program stripped as dh_strip strips it, without the
# compiler's .comment and the .note section.
if(NAGYSZAM_STRIP_PROGRAM)
  # In bin/ of a package, at the top of the Linux archive.
  file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/nagyszam"
       "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/nagyszam")
  list(REMOVE_DUPLICATES programs)
  if(NOT programs)
    message(FATAL_ERROR "nagyszam: no program to strip in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  endif()
  foreach(program IN LISTS programs)
    execute_process(COMMAND "${NAGYSZAM_STRIP}" --strip-unneeded --remove-section=.comment
                            --remove-section=.note "${program}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "nagyszam: ${NAGYSZAM_STRIP} failed on ${program}")
    endif()
  endforeach()
endif()

# Every file and folder dated SOURCE_DATE_EPOCH, for the packers that take
# the time from the file (the ZIP's).
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
if(entries)
  execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${entries} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "nagyszam: cannot set the time of the files to pack")
  endif()
endif()
