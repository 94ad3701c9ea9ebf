# Every third-party piece comes from Debian: installed packages on Linux; for
# the Windows builds the header-only ones as installed and the rest from the
# source packages that scripts/fetch-windows-deps.sh unpacks into .deps/.
#
# One target per library, so each layer links only what it uses and a
# wrong include fails the build:
#   velmo_json     nlohmann-json
#   velmo_sqlite   SQLite
#   velmo_httplib  cpp-httplib (with the sockets it needs)
find_package(Threads REQUIRED)

add_library(velmo_json INTERFACE)
add_library(velmo_httplib INTERFACE)

if(WIN32)
  set(VELMO_DEPS_DIR ${CMAKE_SOURCE_DIR}/.deps)
  if(NOT EXISTS ${VELMO_DEPS_DIR}/httplib/httplib.h OR NOT EXISTS ${VELMO_DEPS_DIR}/sqlite/sqlite3.c)
    message(FATAL_ERROR "Windows dependencies missing: run scripts/fetch-windows-deps.sh")
  endif()

  # Only the installed header-only libraries are exposed, never all of /usr/include.
  set(shim ${CMAKE_BINARY_DIR}/deps-include)
  file(MAKE_DIRECTORY ${shim})
  file(CREATE_LINK /usr/include/nlohmann ${shim}/nlohmann SYMBOLIC)
  file(CREATE_LINK /usr/include/stb ${shim}/stb SYMBOLIC)
  target_include_directories(velmo_json SYSTEM INTERFACE ${shim})

  add_library(velmo_sqlite STATIC ${VELMO_DEPS_DIR}/sqlite/sqlite3.c)
  target_include_directories(velmo_sqlite SYSTEM PUBLIC ${VELMO_DEPS_DIR}/sqlite)
  target_compile_definitions(velmo_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
  target_compile_options(velmo_sqlite PRIVATE -w)

  target_include_directories(velmo_httplib SYSTEM INTERFACE ${VELMO_DEPS_DIR}/httplib)
  target_link_libraries(velmo_httplib INTERFACE ws2_32 Threads::Threads)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(SQLite3 REQUIRED)
  target_link_libraries(velmo_json INTERFACE nlohmann_json::nlohmann_json)
  add_library(velmo_sqlite INTERFACE)
  target_link_libraries(velmo_sqlite INTERFACE SQLite::SQLite3)
  target_link_libraries(velmo_httplib INTERFACE PkgConfig::HTTPLIB Threads::Threads)
endif()
