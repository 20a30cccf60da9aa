# The Debian package of cogauth, made with CPack's DEB generator; included from
# the root CMakeLists.txt when COGAUTH_DEBIAN_PACKAGE is on. scripts/package.sh
# configures, builds and runs cpack for each architecture.
#
# What Debian's policy asks of the files, beside the program installed by the
# root CMakeLists.txt: the manual page and the changelog compressed with
# `gzip -9n`, the licence as /usr/share/doc/cogauth/copyright, the program
# stripped.

set(COGAUTH_PACKAGE_MAINTAINER "cogauth developers <cogauth@example.org>"
    CACHE STRING "The Maintainer field of the Debian package: name <e-mail>")

# The package's version is the project's; packaging/changelog must have an entry
# for it, as Debian's tools take the changelog's first entry for the version.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^cogauth \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog must begin with the entry for cogauth ${PROJECT_VERSION}, "
                      "not: ${changelog_head}")
endif()

# gzip -9n: the best compression and no name or time stamp in the header, so
# that the same source gives the same package.
find_program(COGAUTH_GZIP gzip REQUIRED)
set(compressed)
foreach(pair "doc/cogauth.1:cogauth.1" "packaging/changelog:changelog")
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 source)
  list(GET pair 1 name)
  set(output ${CMAKE_BINARY_DIR}/debian/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${source} ${CMAKE_BINARY_DIR}/debian/${name}
    COMMAND ${COGAUTH_GZIP} -9nf ${CMAKE_BINARY_DIR}/debian/${name}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND compressed ${output})
endforeach()
add_custom_target(cogauth_debian_docs ALL DEPENDS ${compressed})

# The program stripped as Debian's dh_strip does it: no symbols, and neither the
# compiler's .comment nor the .note section.
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                      --strip-unneeded
                                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/cogauth\"
                              COMMAND_ERROR_IS_FATAL ANY)")
install(FILES ${CMAKE_BINARY_DIR}/debian/cogauth.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# Scheduled renewal: the systemd template units, where Debian 12 keeps the
# units of its packages, and the example of their settings in /etc/cogauth,
# a conffile (dpkg keeps the administrator's edits across upgrades, and the
# file until the package is purged).
install(FILES packaging/systemd/cogauth-renew@.service packaging/systemd/cogauth-renew@.timer
        DESTINATION /lib/systemd/system)
install(FILES packaging/systemd/example.conf DESTINATION /etc/cogauth)
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/cogauth/example.conf\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The package's architecture is the target's: Debian's name for the cross
# compiler's GNU triplet, or the build machine's own.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
else()
  execute_process(COMMAND dpkg --print-architecture
                  OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cogauth)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${COGAUTH_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps a device signed in to an Amazon Cognito user pool")
set(CPACK_PACKAGE_DESCRIPTION [=[cogauth is a small command-line tool for embedded Linux devices. Other
software on the device runs it, one action per run, to sign the device's
account in to an Amazon Cognito user pool (with the password, or by SRP
without sending it), to renew the access token with the refresh token, to
verify the access token on the device with the pool's published keys, and
to read the owner id. The tokens are kept in a small token file.]=])
# dpkg-shlibdeps finds what the binary links (the C and C++ runtimes,
# libcrypto); libcurl is opened with dlopen() at the first service call, which
# it cannot see, so it is named here: libcurl4 is the OpenSSL flavour, and
# 7.85.0 brought the newest call the program makes (CURLOPT_PROTOCOLS_STR).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")

# dpkg-shlibdeps looks up the libraries of the architecture in
# DEB_HOST_ARCH; cpack reads this file when it runs.
file(WRITE ${CMAKE_BINARY_DIR}/debian/cpack-environment.cmake "set(ENV{DEB_HOST_ARCH} ${deb_arch})\n")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/debian/cpack-environment.cmake)

include(CPack)
