# nlohmann-json (header only) as the target nlohmann_json::nlohmann_json.
# Native builds take the package's own config file. A cross-build searches
# its sysroot only and must not see the build machine's /usr/include as a
# whole, so it gets a copy of just these headers in the build tree.
if(CMAKE_CROSSCOMPILING)
  find_path(ZUVO_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(_zuvo_json_include ${CMAKE_BINARY_DIR}/third_party/include)
  file(COPY ${ZUVO_NLOHMANN_JSON_INCLUDE}/nlohmann DESTINATION ${_zuvo_json_include})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_zuvo_json_include})
else()
  # 3.9 reads comments.
  find_package(nlohmann_json 3.9 REQUIRED)
endif()
