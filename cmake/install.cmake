# What `cmake --install` puts where (POSIX), in the GNU directory layout: the programs, the shared
# runtime and the host suite's libraries, the module in a folder of its own (it is loaded by path,
# never linked), the public headers, the sample key file, the man pages, the licence and the
# changelog, pkg-config files and a CMake package for hosts. Included at the end of the
# top-level CMakeLists.txt; the Debian packages are made from the same rules (packaging.cmake),
# one per install component:
#   runtime  the shared runtime hosts link (libtovarra-runtime.so.N)
#   gorvik   the settings store (libtovarra-gorvik.so.N), which the module and the tool link
#   dravix   the trace facility (libtovarra-dravix.so.N), which the module links
#   dev      what a host is built with: headers, the runtime's .so link, the host helpers'
#            static library, the pkg-config files and the CMake package
#   tools    the module, the programs that register and exercise it, their man pages and the
#            sample key file
#   docs     the licence and the changelog, in share/doc/tovarra (the packages carry their own)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TOVARRA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tovarra)
set(TOVARRA_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/tovarra)

include(${CMAKE_CURRENT_LIST_DIR}/man_pages.cmake)

# Hosts link the runtime (Tovarra::runtime, tovarra.pc) and, for the helpers of tovarra/host.h,
# the static tovarra-host library (Tovarra::host, tovarra-host.pc), which brings the runtime.
set_target_properties(tovarra_runtime PROPERTIES EXPORT_NAME runtime)
set_target_properties(tovarra_host PROPERTIES EXPORT_NAME host OUTPUT_NAME tovarra-host)
install(TARGETS tovarra_runtime tovarra_host EXPORT TovarraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The host suite's libraries have no public header: nothing is built against them outside this
# tree, so they get no .so link.
install(TARGETS gorvik LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT gorvik NAMELINK_SKIP)
install(TARGETS dravix LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dravix NAMELINK_SKIP)
install(TARGETS tovarra LIBRARY DESTINATION ${TOVARRA_INSTALL_MODULEDIR} COMPONENT tools NAMELINK_SKIP)
install(TARGETS tovarra_cli tovarra-irman-sim tovarra_regsvr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tovarra DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/samples/lounge-remote.keys DESTINATION ${CMAKE_INSTALL_DATADIR}/tovarra COMPONENT tools)
install(FILES ${TOVARRA_MAN_PAGES_1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(FILES ${TOVARRA_MAN_PAGES_5} DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)

# The CMake package: find_package(Tovarra) gives Tovarra::runtime, Tovarra::host and
# Tovarra_INCLUDE_DIR. Its paths are relative to where it is found, so the prefix may move.
install(EXPORT TovarraTargets NAMESPACE Tovarra:: FILE TovarraTargets.cmake DESTINATION ${TOVARRA_INSTALL_CMAKEDIR}
  COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TovarraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/TovarraConfig.cmake
  INSTALL_DESTINATION ${TOVARRA_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/TovarraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/TovarraConfig.cmake ${PROJECT_BINARY_DIR}/package/TovarraConfigVersion.cmake
  DESTINATION ${TOVARRA_INSTALL_CMAKEDIR} COMPONENT dev)

# The pkg-config files, one for each library a host links, find the prefix from their own folder
# (${pcfiledir}), for the same reason: tovarra (the runtime) and tovarra-host (the helpers,
# which require tovarra).
file(RELATIVE_PATH TOVARRA_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TOVARRA_PC_TO_PREFIX "${TOVARRA_PC_TO_PREFIX}")
foreach(pc tovarra tovarra-host)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc.in @ONLY)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/package/${pc}.pc INPUT ${PROJECT_BINARY_DIR}/package/${pc}.pc.in)
  install(FILES ${PROJECT_BINARY_DIR}/package/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# Everything the rules above install, built by one target: scripts/demo.sh builds it, so that
# `cmake --install` and `cpack` work right after the demo.
add_custom_target(tovarra_installed)
add_dependencies(tovarra_installed tovarra_runtime tovarra_host gorvik dravix tovarra tovarra_cli tovarra-irman-sim
  tovarra_regsvr tovarra_man_pages)

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
