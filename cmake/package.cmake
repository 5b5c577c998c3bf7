# The CMake package: find_package(zuvogame 1.1 CONFIG REQUIRED) gives the
# imported targets zuvogame::ipc (library and headers), zuvogame::sdk (Linux:
# the SDK to link; Windows hosts load the DLL instead, so it has no import
# library) and zuvogame::headers (the headers alone, for a host that loads
# the SDK at run time), and ZUVOGAME_SDK_FILE, the SDK file such a host loads.
# Relocatable: the generated files find the prefix from their own location.
# Any 1.x satisfies a request for 1.y with y <= x; 2.0 does not.
include(CMakePackageConfigHelpers)
add_library(zuvogame_headers INTERFACE)
set_target_properties(zuvogame_headers PROPERTIES EXPORT_NAME headers)
target_include_directories(zuvogame_headers INTERFACE
  $<BUILD_INTERFACE:${ZUVO_ROOT}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS zuvogame_headers EXPORT zuvogame)
if(WIN32)
  set(ZUVO_SDK_INSTALL_FILE ${CMAKE_INSTALL_BINDIR}/zuvogame_sdk.dll)
else()
  set(ZUVO_SDK_INSTALL_FILE ${ZUVO_INSTALL_SDKDIR}/libzuvogame_sdk.so.${PROJECT_VERSION_MAJOR})
endif()

set(_zuvo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zuvogame)
install(EXPORT zuvogame NAMESPACE zuvogame:: FILE zuvogameTargets.cmake
        DESTINATION ${_zuvo_cmake_dir})
configure_package_config_file(${ZUVO_ROOT}/cmake/zuvogameConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/zuvogameConfig.cmake INSTALL_DESTINATION ${_zuvo_cmake_dir}
  PATH_VARS ZUVO_SDK_INSTALL_FILE)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/zuvogameConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/zuvogameConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake/zuvogameConfigVersion.cmake
        DESTINATION ${_zuvo_cmake_dir})
