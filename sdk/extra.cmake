# libzuvogame_sdk.so: the 23 exports over the SDK state, with the IPC module
# linked in statically and every other symbol hidden by the version script.
# -z nodelete keeps the code mapped after dlclose, since the IPC threads may
# still run it.
if(NOT TARGET zuvo_sdk)
  return()  # no JSON library for this target yet
endif()
set(_zuvo_sdk_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(zuvogame_sdk SHARED ${_zuvo_sdk_dir}/exports.cc)
target_link_libraries(zuvogame_sdk PRIVATE zuvo_sdk)
target_include_directories(zuvogame_sdk INTERFACE
  $<BUILD_INTERFACE:${ZUVO_ROOT}/include> $<INSTALL_INTERFACE:include>)
if(WIN32)
  # bin/zuvogame_sdk.dll: the 23 exports of the .def file at their ordinals
  # (cmake/windows.cmake); hosts load it by name, so no import library is
  # installed. The IPC threads pin the DLL instead of -z nodelete.
  zuvo_windows_dll(zuvogame_sdk ${_zuvo_sdk_dir}/zuvogame_sdk.def)
  install(FILES $<TARGET_FILE:zuvogame_sdk> DESTINATION bin)
  install(FILES ${ZUVO_ROOT}/include/zuvogame/sdk.h DESTINATION include/zuvogame)
else()
target_link_options(zuvogame_sdk PRIVATE
  -Wl,--version-script=${_zuvo_sdk_dir}/zuvogame_sdk.map
  -Wl,-z,nodelete)
if(NOT ZUVO_ASAN AND NOT ZUVO_TSAN)
  # The sanitizer runtimes come with the executable, so only plain builds can
  # insist that the library resolves everything it needs.
  target_link_options(zuvogame_sdk PRIVATE -Wl,--no-undefined)
endif()
set_target_properties(zuvogame_sdk PROPERTIES
  LINK_DEPENDS ${_zuvo_sdk_dir}/zuvogame_sdk.map)

configure_file(${_zuvo_sdk_dir}/zuvogame_sdk.pc.in
               ${CMAKE_BINARY_DIR}/pkgconfig/zuvogame_sdk.pc @ONLY)

install(TARGETS zuvogame_sdk LIBRARY DESTINATION lib)
install(FILES ${ZUVO_ROOT}/include/zuvogame/sdk.h DESTINATION include/zuvogame)
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/zuvogame_sdk.pc DESTINATION lib/pkgconfig)
endif()
