# What `cmake --install` puts where (POSIX), in the GNU directory layout: the programs, the shared
# runtime and the host suite's libraries, the module in a folder of its own (it is loaded by path,
# never linked), the public headers, the sample key file, the man pages, the licence and the
# changelog, a pkg-config file and a CMake package for hosts. Included at the end of the
# top-level CMakeLists.txt; the Debian package is made from the same rules (packaging.cmake).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TOVARRA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tovarra)
set(TOVARRA_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/tovarra)

include(${CMAKE_CURRENT_LIST_DIR}/man_pages.cmake)

# Hosts link the runtime (Tovarra::runtime) and, for the helpers of tovarra/host.h, the static
# tovarra-host library (Tovarra::host), which brings the runtime.
set_target_properties(tovarra_runtime PROPERTIES EXPORT_NAME runtime)
set_target_properties(tovarra_host PROPERTIES EXPORT_NAME host OUTPUT_NAME tovarra-host)
install(TARGETS tovarra_runtime tovarra_host EXPORT TovarraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS gorvik dravix LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tovarra LIBRARY DESTINATION ${TOVARRA_INSTALL_MODULEDIR} NAMELINK_SKIP)
install(TARGETS tovarra_cli tovarra-irman-sim tovarra_regsvr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tovarra DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/samples/lounge-remote.keys DESTINATION ${CMAKE_INSTALL_DATADIR}/tovarra)
install(FILES ${TOVARRA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The CMake package: find_package(Tovarra) gives Tovarra::runtime, Tovarra::host and
# Tovarra_INCLUDE_DIR. Its paths are relative to where it is found, so the prefix may move.
install(EXPORT TovarraTargets NAMESPACE Tovarra:: FILE TovarraTargets.cmake DESTINATION ${TOVARRA_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TovarraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/TovarraConfig.cmake
  INSTALL_DESTINATION ${TOVARRA_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/TovarraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/TovarraConfig.cmake ${PROJECT_BINARY_DIR}/package/TovarraConfigVersion.cmake
  DESTINATION ${TOVARRA_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own folder (${pcfiledir}), for the same reason.
file(RELATIVE_PATH TOVARRA_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TOVARRA_PC_TO_PREFIX "${TOVARRA_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tovarra.pc.in ${PROJECT_BINARY_DIR}/package/tovarra.pc.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/package/tovarra.pc INPUT ${PROJECT_BINARY_DIR}/package/tovarra.pc.in)
install(FILES ${PROJECT_BINARY_DIR}/package/tovarra.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
