# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DDESTDIR=... -DEXPECTED=a,b,... -P check_install.cmake
#
# Installs the build with prefix /usr into DESTDIR and fails unless the files
# there are exactly EXPECTED (paths under DESTDIR), the documents are the
# source tree's, and the installed program prints its usage.

file(REMOVE_RECURSE ${DESTDIR})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${DESTDIR}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${DESTDIR} ${DESTDIR}/*)
list(SORT found)
string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT expected)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " found "${found}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "installed:\n  ${found}\nexpected:\n  ${expected}")
endif()

file(GLOB doc_pages RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/doc/*.md)
list(TRANSFORM doc_pages REPLACE "^(.+)$" "usr/share/doc/cogauth/\\1:\\1" OUTPUT_VARIABLE doc_pairs)
foreach(pair ${doc_pairs} "usr/share/doc/cogauth/README.md:README.md" "usr/share/doc/cogauth/LICENSE:LICENSE"
             "usr/share/doc/cogauth/copyright:LICENSE" "usr/share/man/man1/cogauth.1:doc/cogauth.1"
             "lib/systemd/system/cogauth-renew@.service:packaging/systemd/cogauth-renew@.service"
             "lib/systemd/system/cogauth-renew@.timer:packaging/systemd/cogauth-renew@.timer"
             "etc/cogauth/example.conf:packaging/systemd/example.conf")
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 installed)
  list(GET pair 1 source)
  if(EXISTS ${DESTDIR}/${installed})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DESTDIR}/${installed} ${SOURCE_DIR}/${source}
                    RESULT_VARIABLE differs)
    if(differs)
      message(FATAL_ERROR "${installed} is not ${source} of the source tree")
    endif()
  endif()
endforeach()

execute_process(COMMAND ${DESTDIR}/usr/bin/cogauth RESULT_VARIABLE status OUTPUT_VARIABLE usage ERROR_QUIET)
if(NOT status EQUAL 0 OR NOT usage MATCHES "\nUsage: ")
  message(FATAL_ERROR "the installed cogauth did not print its usage (status ${status}):\n${usage}")
endif()
message(STATUS "installed exactly: ${found}")
