# Install rules: the library with its public headers, its CMake package and its pkg-config file;
# the integration layer beside it (when it is built) as a package component of its own with its
# own pkg-config file; the kalvora tool with the simulator's scenarios when the tools are built. Every installed file
# refers to others by paths relative to the prefix, so the prefix can move.
include(CMakePackageConfigHelpers)

set(KALVORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kalvora)

install(TARGETS kalvora_sdk EXPORT kalvoraTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sdk/include/kalvora
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(EXPORT kalvoraTargets NAMESPACE kalvora:: DESTINATION ${KALVORA_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kalvoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kalvoraConfig.cmake
  INSTALL_DESTINATION ${KALVORA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kalvoraConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/kalvoraConfig.cmake
  ${PROJECT_BINARY_DIR}/kalvoraConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/FindPCRE2.cmake
  DESTINATION ${KALVORA_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own folder. The dependencies are private
# to a shared library; a static one needs them on every host's link line.
file(RELATIVE_PATH KALVORA_PC_RELATIVE_PREFIX
  /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KALVORA_PC_RELATIVE_PREFIX "${KALVORA_PC_RELATIVE_PREFIX}")
if(BUILD_SHARED_LIBS)
  set(KALVORA_PC_REQUIRES "Requires.private")
else()
  set(KALVORA_PC_REQUIRES "Requires")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kalvora.pc.in ${PROJECT_BINARY_DIR}/kalvora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kalvora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The integration layer: kalvora::integration in an export set of its own, so that a host that
# only wants the library never needs FFmpeg; find_package(kalvora COMPONENTS integration).
if(TARGET kalvora_integration)
  install(TARGETS kalvora_integration EXPORT kalvoraIntegrationTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY
      ${PROJECT_SOURCE_DIR}/integration/include/orvcore
      ${PROJECT_SOURCE_DIR}/integration/include/kalvora
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
  install(EXPORT kalvoraIntegrationTargets NAMESPACE kalvora:: DESTINATION ${KALVORA_CMAKE_DIR})
  # The library's headers are part of the layer's interface; FFmpeg only of its implementation.
  if(BUILD_SHARED_LIBS)
    set(KALVORA_INTEGRATION_PC_REQUIRES
        "Requires: kalvora = ${PROJECT_VERSION}\nRequires.private: libavformat libavcodec libavutil")
  else()
    set(KALVORA_INTEGRATION_PC_REQUIRES
        "Requires: kalvora = ${PROJECT_VERSION}, libavformat, libavcodec, libavutil")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kalvora-integration.pc.in
    ${PROJECT_BINARY_DIR}/kalvora-integration.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kalvora-integration.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

if(KALVORA_BUILD_TOOLS AND TARGET kalvora)
  install(TARGETS kalvora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/scenarios/
    DESTINATION ${CMAKE_INSTALL_DATADIR}/kalvora/scenarios)
endif()
