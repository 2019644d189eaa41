# The Debian package: `cpack -G DEB` in a build directory (a Release build
# for a package to ship). It holds what `cmake --install` installs, under
# /usr; the dependencies are worked out from the shared libraries linked.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME yarrow)
set(CPACK_PACKAGE_VENDOR "Yarrow")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs go into the package without their symbols (a debugging build
# of one's own keeps them: cmake --install leaves them in).
set(CPACK_STRIP_FILES ON)
# Opened only when a session uses them (platform/base/dynload.h), so shlibdeps
# does not see them. Recommended, not required: without them the door pages
# as always and says in one line that there is no MQTT notice or no tone
# through the sound card. Every function used is in their oldest versions.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libmosquitto1, libasound2, libsqlite3-0")
# Dependencies as when they were linked: the telnet library, opened at the
# first telnet line (one of the main ways a caller comes in), and the
# terminal database, opened when there is a terminal to draw the sysop's
# screen on (Debian installs it everywhere; without it every terminal
# counts as unknown).
# The libraries yarrow-console links (libwebsockets for its web side,
# libqrencode, libpng and libcrypto for --web-link's QR codes and MACs) are
# not named here: shlibdeps names each with its version, and naming them
# again would list them twice.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libtelnet2, libtinfo6 (>= 6)")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(YARROW_MAINTAINER "Yarrow maintainers <maintainers@users.noreply.c-seed-b514457e.example>"
    CACHE STRING "The Debian package's maintainer")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${YARROW_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door that pages the system operator")
# The long description; CPack puts the summary above it and indents it as a
# control file wants (" ." for the blank line).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Yarrow is a door for Linux BBSes (Synchronet, Mystic, ENiGMA, WWIV,
Talisman, or a modem on a serial line). A caller says why they want the
sysop; the door logs it and pages at once with coloured dots and a
two-tone alarm, or, when the sysop is away, only for an emergency password
or a trusted caller.

It reads the drop file the BBS writes (DOOR32.SYS, DOOR.SYS, DORINFO1.DEF
or DORINFOn.DEF, CALLINFO.BBS, SFDOORS.DAT, CHAIN.TXT, TRIBBS.SYS,
PCBOARD.SYS with USERS or USERS.SYS) and talks to the caller on standard
input and output, a socket, a pty, telnet or a serial device.
yarrow-console watches the running doors from any terminal, and
yarrow-mkbbs writes the BBS files the door reads for a new BBS.")

# /usr/share/doc/yarrow/copyright in Debian's machine-readable format, with
# the licence text of LICENSE; changelog.gz from packaging/changelog. Both are
# installed by cmake --install as well, so the install tree and the package
# hold the same files.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE _license)
string(REGEX REPLACE "^.*\n\n(Permission is hereby granted)" "\\1" _license "${_license}")
string(REGEX REPLACE "\n+$" "" _license "${_license}")
string(REPLACE "\n\n" "\n.\n" _license "${_license}")
string(REPLACE "\n" "\n " _license "${_license}")
file(WRITE ${CMAKE_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: yarrow
Upstream-Contact: ${YARROW_MAINTAINER}

Files: *
Copyright: 2026 the Yarrow authors
License: Expat

License: Expat
 ${_license}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND sh -c "'${GZIP}' -9n < '${CMAKE_SOURCE_DIR}/packaging/changelog' > '${CMAKE_BINARY_DIR}/changelog.gz'"
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  COMMENT "changelog.gz"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(CPack)
