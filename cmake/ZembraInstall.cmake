# Installation: both libraries with their headers, pkg-config files and a CMake
# package config, so that C and C++ programs can use an installed Zembra.

include(CMakePackageConfigHelpers)

set(ZB_INSTALL_TARGETS zbfile zembra)
install(TARGETS ${ZB_INSTALL_TARGETS} EXPORT ZembraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The pkg-config files find the prefix from their own place, so that an
# installed tree can be moved (or installed with --prefix) as a whole.
file(RELATIVE_PATH ZB_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" ZB_PC_TO_PREFIX "${ZB_PC_TO_PREFIX}")

foreach(library zbfile zembra)
  get_property(headers GLOBAL PROPERTY ZB_${library}_HEADERS)
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zembra)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${library}.pc.in
    ${PROJECT_BINARY_DIR}/${library}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${library}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

set(ZB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zembra)
install(EXPORT ZembraTargets NAMESPACE Zembra:: DESTINATION ${ZB_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZembraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZembraConfig.cmake INSTALL_DESTINATION ${ZB_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZembraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZembraConfig.cmake
  ${PROJECT_BINARY_DIR}/ZembraConfigVersion.cmake DESTINATION ${ZB_CMAKE_DIR})
