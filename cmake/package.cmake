# The CMake package: find_package(zuvogame 1.1 CONFIG REQUIRED) gives the
# imported targets zuvogame::ipc and zuvogame::sdk (library and headers).
# Relocatable: the generated files find the prefix from their own location.
# Any 1.x satisfies a request for 1.y with y <= x; 2.0 does not.
include(CMakePackageConfigHelpers)
set(_zuvo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zuvogame)
install(EXPORT zuvogame NAMESPACE zuvogame:: FILE zuvogameTargets.cmake
        DESTINATION ${_zuvo_cmake_dir})
configure_package_config_file(${ZUVO_ROOT}/cmake/zuvogameConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/zuvogameConfig.cmake INSTALL_DESTINATION ${_zuvo_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/zuvogameConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/zuvogameConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake/zuvogameConfigVersion.cmake
        DESTINATION ${_zuvo_cmake_dir})
