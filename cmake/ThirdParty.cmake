# nlohmann-json is header-only and comes from Debian's /usr/include. The cross build must not see
# the rest of /usr/include, so it gets a folder that holds only a link to nlohmann's headers.
find_path(NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_json_inc "${CMAKE_BINARY_DIR}/third_party/include")
file(MAKE_DIRECTORY "${_json_inc}")
if(NOT EXISTS "${_json_inc}/nlohmann")
  file(CREATE_LINK "${NLOHMANN_JSON_DIR}/nlohmann" "${_json_inc}/nlohmann" SYMBOLIC)
endif()
add_library(nlohmann_json_only INTERFACE)
target_include_directories(nlohmann_json_only SYSTEM INTERFACE "${_json_inc}")

