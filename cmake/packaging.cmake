# The Debian packages, made from the install rules: `cpack -G DEB` in the build folder makes one
# package of each install component (install.cmake), in Debian's shape:
#   libtovarra-runtime1, libtovarra-gorvik1, libtovarra-dravix1   (section libs) one shared
#       library each, named after its SONAME, with its shlibs file and the ldconfig trigger
#   libtovarra-dev   (libdevel) headers, the runtime's .so link, the host helpers, .pc, CMake
#   tovarra          (utils) the module with the programs that register and exercise it
# Each has /usr/share/doc/PACKAGE/copyright (machine-readable, from LICENSE) and changelog.gz (in
# Debian's format, from CHANGELOG.md: debian_changelog.cmake).
# The control files are written here rather than found by CPack's helpers: dpkg-shlibdeps comes
# with dpkg-dev and CPack's shlibs need the file utility, neither of which a fresh machine has,
# and CPack's own ldconfig calls are maintainer scripts where Debian now wants a trigger.
set(TOVARRA_DEB_VERSION ${PROJECT_VERSION})
set(TOVARRA_DEB_MAJOR ${PROJECT_VERSION_MAJOR})
set(TOVARRA_DEB_MAINTAINER "Tovarra developers <tovarra-dev@lists.tovarra.org>")
# The C library, the C++ library and its support library, at the versions the build's compiler
# (GCC 12, glibc 2.34 symbols) needs.
set(TOVARRA_DEB_SYSTEM_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0)")

# component  package  section  library (its SONAME's name, for the shlibs file; empty: none)
set(TOVARRA_DEB_PACKAGES
  "runtime|libtovarra-runtime${TOVARRA_DEB_MAJOR}|libs|libtovarra-runtime"
  "gorvik|libtovarra-gorvik${TOVARRA_DEB_MAJOR}|libs|libtovarra-gorvik"
  "dravix|libtovarra-dravix${TOVARRA_DEB_MAJOR}|libs|libtovarra-dravix"
  "dev|libtovarra-dev|libdevel|"
  "tools|tovarra|utils|")

# Descriptions: the first line is the summary; lines stay within 72 columns.
set(TOVARRA_DEB_ABOUT
  "Tovarra is the infrared remote-control input module of a media-centre
host: an in-process COM server (class Receiver) that hears every button
press of a handheld remote, through an IRMan serial receiver or lircd,
and hands it to the host as a raw code, a key code and a window message.")
set(TOVARRA_DEB_runtime_DESCRIPTION "Tovarra remote-control module - shared runtime
${TOVARRA_DEB_ABOUT}

This package holds the runtime that hosts and the module share on POSIX:
the COM runtime, BSTRs, window messages and the per-user registry file.")
set(TOVARRA_DEB_gorvik_DESCRIPTION "Tovarra remote-control module - settings store
${TOVARRA_DEB_ABOUT}

This package holds the settings store (gorvik) in which the module and
its tools keep the driver and port a user chose.")
set(TOVARRA_DEB_dravix_DESCRIPTION "Tovarra remote-control module - trace facility
${TOVARRA_DEB_ABOUT}

This package holds the trace facility (dravix) the module writes its
trace and debug lines through.")
set(TOVARRA_DEB_dev_DESCRIPTION "Tovarra remote-control module - development files
${TOVARRA_DEB_ABOUT}

This package holds what a host is built with: the public headers, the
host helpers of tovarra/host.h (a static library), the pkg-config files
tovarra and tovarra-host, and the CMake package Tovarra.")
set(TOVARRA_DEB_tools_DESCRIPTION "infrared remote-control input module (COM server) and its tools
${TOVARRA_DEB_ABOUT}

This package holds the module, the command-line host tovarra (monitor,
learn and check key files, choose the driver and port, register the
module), tovarra-regsvr and the IRMan device simulator tovarra-irman-sim.
lircd, from the lirc package, serves any other receiver to it.")

set(TOVARRA_DEB_lib_DEPENDS "${TOVARRA_DEB_SYSTEM_DEPENDS}")
set(TOVARRA_DEB_runtime_DEPENDS "${TOVARRA_DEB_lib_DEPENDS}")
set(TOVARRA_DEB_gorvik_DEPENDS "${TOVARRA_DEB_lib_DEPENDS}")
set(TOVARRA_DEB_dravix_DEPENDS "${TOVARRA_DEB_lib_DEPENDS}")
set(TOVARRA_DEB_dev_DEPENDS "libtovarra-runtime${TOVARRA_DEB_MAJOR} (= ${TOVARRA_DEB_VERSION})")
set(TOVARRA_DEB_tools_DEPENDS "${TOVARRA_DEB_SYSTEM_DEPENDS}, libtovarra-runtime${TOVARRA_DEB_MAJOR} (>= ${TOVARRA_DEB_VERSION}), libtovarra-gorvik${TOVARRA_DEB_MAJOR} (>= ${TOVARRA_DEB_VERSION}), libtovarra-dravix${TOVARRA_DEB_MAJOR} (>= ${TOVARRA_DEB_VERSION})")

# The machine-readable copyright file (DEP-5), from LICENSE: its copyright line and its text.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tovarra_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" tovarra_license_holder "${tovarra_license}")
set(tovarra_license_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]+\n\n" "" tovarra_license_text "${tovarra_license}")
string(REGEX REPLACE "\n+$" "" tovarra_license_text "${tovarra_license_text}")
string(REPLACE "\n\n" "\n.\n" tovarra_license_text "${tovarra_license_text}")
string(REPLACE "\n" "\n " tovarra_license_text " ${tovarra_license_text}")
set(TOVARRA_DEB_DOCDIR ${PROJECT_BINARY_DIR}/package/deb)
file(WRITE ${TOVARRA_DEB_DOCDIR}/copyright.new
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tovarra
Upstream-Contact: ${TOVARRA_DEB_MAINTAINER}

Files: *
Copyright: ${tovarra_license_holder}
License: Expat
${tovarra_license_text}
")
configure_file(${TOVARRA_DEB_DOCDIR}/copyright.new ${TOVARRA_DEB_DOCDIR}/copyright COPYONLY)
# The changelog in Debian's format, made from CHANGELOG.md, compressed as Debian keeps it.
if(TOVARRA_GZIP)
  add_custom_command(OUTPUT ${TOVARRA_DEB_DOCDIR}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${TOVARRA_DEB_DOCDIR}/changelog
            -DPACKAGE=tovarra -DVERSION=${TOVARRA_DEB_VERSION} -DMAINTAINER=${TOVARRA_DEB_MAINTAINER}
            -P ${CMAKE_CURRENT_LIST_DIR}/debian_changelog.cmake
    COMMAND ${TOVARRA_GZIP} -9 -n -k -f ${TOVARRA_DEB_DOCDIR}/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/debian_changelog.cmake
    COMMENT "Making the Debian changelog from CHANGELOG.md"
    VERBATIM)
  add_custom_target(tovarra_deb_changelog ALL DEPENDS ${TOVARRA_DEB_DOCDIR}/changelog.gz)
  add_dependencies(tovarra_installed tovarra_deb_changelog)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL "")
foreach(entry IN LISTS TOVARRA_DEB_PACKAGES)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  list(GET entry 2 section)
  list(GET entry 3 library)
  string(TOUPPER ${component} COMPONENT)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_SECTION ${section})
  set(CPACK_DEBIAN_${COMPONENT}_DESCRIPTION "${TOVARRA_DEB_${component}_DESCRIPTION}")
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_DEPENDS "${TOVARRA_DEB_${component}_DEPENDS}")
  # Only in a package: its own copyright and changelog (a plain install has LICENSE and
  # CHANGELOG.md in share/doc/tovarra).
  install(FILES ${TOVARRA_DEB_DOCDIR}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(TOVARRA_GZIP)
    install(FILES ${TOVARRA_DEB_DOCDIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
  # A shared library's package says which package provides it (shlibs), for the packages of
  # programs built against it, and runs ldconfig through dpkg's trigger when it comes or goes.
  if(library)
    set(control ${TOVARRA_DEB_DOCDIR}/control/${package})
    file(WRITE ${control}/shlibs.new "${library} ${TOVARRA_DEB_MAJOR} ${package} (>= ${TOVARRA_DEB_VERSION})\n")
    file(WRITE ${control}/triggers.new "activate-noawait ldconfig\n")
    configure_file(${control}/shlibs.new ${control}/shlibs COPYONLY)
    configure_file(${control}/triggers.new ${control}/triggers COPYONLY)
    set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_CONTROL_EXTRA "${control}/shlibs;${control}/triggers")
    set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
  endif()
endforeach()
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS lirc)

set(CPACK_PACKAGE_NAME tovarra)
set(CPACK_PACKAGE_VENDOR "The Tovarra developers")
set(CPACK_PACKAGE_CONTACT "${TOVARRA_DEB_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# The build keeps its debugging information; the packages do not.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOVARRA_DEB_MAINTAINER}")
include(CPack)
