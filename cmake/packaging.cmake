# The Debian package, made from the install rules: `cpack -G DEB` in the build folder.
set(CPACK_PACKAGE_NAME tovarra)
set(CPACK_PACKAGE_VENDOR "The Tovarra developers")
set(CPACK_PACKAGE_CONTACT "The Tovarra developers <tovarra@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "infrared remote-control input module (COM server) with its tools")
set(CPACK_PACKAGE_DESCRIPTION
  "Tovarra is the infrared remote-control input module of a media-centre host: an in-process COM
server (class Receiver) that hears every button press of a handheld remote through an IRMan
serial receiver and hands it to the host as a raw code, a key code and a window message.
This package holds the module, its runtime and host libraries, the public headers, the
command-line host tovarra, the IRMan device simulator tovarra-irman-sim and tovarra-regsvr.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# The build keeps its debugging information; the package does not.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
# Declared rather than found by dpkg-shlibdeps, which a fresh machine lacks (it comes with
# dpkg-dev): the C library, the C++ library and its support library, at the versions the
# build's compiler (GCC 12, glibc 2.34 symbols) needs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0)")
include(CPack)
