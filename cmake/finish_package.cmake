# Run by cpack on the packages it made. The members of a .deb (an ar
# archive) carry the mode of the files cpack wrote them from, which the
# umask of the build decides: each is set to 644, in place.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  set(header 8) # after "!<arch>\n"
  while(header LESS size)
    # name[16] time[12] uid[6] gid[6] mode[8] size[10] "`\n"
    file(READ "${package}" fields OFFSET ${header} LIMIT 60)
    string(SUBSTRING "${fields}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "nagyszam: ${package} is not an ar archive as expected")
    endif()
    math(EXPR mode_at "${header} + 40")
    execute_process(COMMAND sh -c "printf '100644  ' | dd of='${package}' bs=1 seek=${mode_at} conv=notrunc status=none"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "nagyszam: cannot set the modes of the members of ${package}")
    endif()
    math(EXPR header "${header} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
