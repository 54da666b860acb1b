# Run by cpack on the files it is about to pack: the program stripped as
# dh_strip strips it, without the compiler's .comment and the .note section.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/nagyszam"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/bin/nagyszam")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${NAGYSZAM_STRIP}" --strip-unneeded --remove-section=.comment
                          --remove-section=.note "${program}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "nagyszam: ${NAGYSZAM_STRIP} failed on ${program}")
  endif()
endforeach()
if(NOT programs)
  message(FATAL_ERROR "nagyszam: no program to strip in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
