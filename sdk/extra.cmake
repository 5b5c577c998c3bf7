# libzuvogame_sdk.so: the 23 exports over the SDK state, with the IPC module
# linked in statically and every other symbol hidden by the version script.
# Its threads hold it loaded while they run (Platform/thread.h), so that it
# unloads for real once they have stopped and the host closed it. The SONAME is libzuvogame_sdk.so.1; the CMake package calls it
# zuvogame::sdk. It is installed into ZUVO_INSTALL_SDKDIR, with ZuvoLauncher.
# On Windows it is bin/zuvogame_sdk.dll (below).
set(_zuvo_sdk_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(zuvogame_sdk SHARED ${_zuvo_sdk_dir}/exports.cc)
target_link_libraries(zuvogame_sdk PRIVATE zuvo_sdk)
target_include_directories(zuvogame_sdk INTERFACE
  $<BUILD_INTERFACE:${ZUVO_ROOT}/include> $<INSTALL_INTERFACE:include>)
if(WIN32)
  # bin/zuvogame_sdk.dll: the 23 exports of the .def file at their ordinals
  # (cmake/windows.cmake); hosts load it by name, so no import library is
  # installed.
  zuvo_windows_dll(zuvogame_sdk ${_zuvo_sdk_dir}/zuvogame_sdk.def)
  install(FILES $<TARGET_FILE:zuvogame_sdk> DESTINATION bin)
  install(FILES ${ZUVO_ROOT}/include/zuvogame/sdk.h DESTINATION include/zuvogame)
else()
target_link_options(zuvogame_sdk PRIVATE
  -Wl,--version-script=${_zuvo_sdk_dir}/zuvogame_sdk.map)
if(NOT ZUVO_ASAN AND NOT ZUVO_TSAN)
  # The sanitizer runtimes come with the executable, so only plain builds can
  # insist that the library resolves everything it needs.
  target_link_options(zuvogame_sdk PRIVATE -Wl,--no-undefined)
endif()
set_target_properties(zuvogame_sdk PROPERTIES
  EXPORT_NAME sdk
  LINK_DEPENDS ${_zuvo_sdk_dir}/zuvogame_sdk.map)
zuvo_versioned_library(zuvogame_sdk)

configure_file(${_zuvo_sdk_dir}/zuvogame_sdk.pc.in
               ${CMAKE_BINARY_DIR}/pkgconfig/zuvogame_sdk.pc @ONLY)

install(TARGETS zuvogame_sdk EXPORT zuvogame LIBRARY DESTINATION ${ZUVO_INSTALL_SDKDIR})
install(FILES ${ZUVO_ROOT}/include/zuvogame/sdk.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zuvogame)
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/zuvogame_sdk.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
