# Every third-party piece comes from Debian: installed packages on Linux; for
# the Windows builds the header-only ones as installed and SQLite from its
# source package. cpp-httplib comes from Debian 13's source package for every
# build, split into a header and one source file compiled once here;
# prometheus-cpp's core from Debian 12's source package, for every build too.
# scripts/fetch-deps.sh unpacks the sources into .deps/.
#
# One target per library, so each layer links only what it uses and a
# wrong include fails the build:
#   velmo_json     nlohmann-json
#   velmo_sqlite   SQLite
#   velmo_httplib  cpp-httplib (with the sockets it needs)
#   velmo_prometheus  prometheus-cpp core (cmake/prometheus_core.cmake)
find_package(Threads REQUIRED)
set(VELMO_DEPS_DIR ${CMAKE_SOURCE_DIR}/.deps)

add_library(velmo_json INTERFACE)

if(NOT EXISTS ${VELMO_DEPS_DIR}/httplib/httplib.cc)
  message(FATAL_ERROR "cpp-httplib source missing: run scripts/fetch-deps.sh")
endif()
add_library(velmo_httplib STATIC ${VELMO_DEPS_DIR}/httplib/httplib.cc)
target_include_directories(velmo_httplib SYSTEM PUBLIC ${VELMO_DEPS_DIR}/httplib)
# Idle kept-alive connections wake once a second (the library's default is
# every 10 ms) to see whether the server is still open; their keep-alive time
# is far longer, so nothing is lost but the wake-ups.
# A burst of new connections queues in the kernel rather than being turned
# away (the library's default backlog is 5).
target_compile_definitions(velmo_httplib PUBLIC CPPHTTPLIB_KEEPALIVE_TIMEOUT_CHECK_INTERVAL_USECOND=1000000
  CPPHTTPLIB_LISTEN_BACKLOG=128)
if(NOT WIN32)
  # poll() instead of select(), which cannot watch a socket numbered past 1023.
  target_compile_definitions(velmo_httplib PUBLIC CPPHTTPLIB_USE_POLL)
endif()
target_compile_options(velmo_httplib PRIVATE -w)
target_link_libraries(velmo_httplib PUBLIC Threads::Threads)
if(WIN32)
  target_link_libraries(velmo_httplib PUBLIC ws2_32)
endif()

if(WIN32)
  if(NOT EXISTS ${VELMO_DEPS_DIR}/sqlite/sqlite3.c)
    message(FATAL_ERROR "Windows dependencies missing: run scripts/fetch-deps.sh windows")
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
else()
  find_package(nlohmann_json 3 REQUIRED)
  find_package(SQLite3 REQUIRED)
  target_link_libraries(velmo_json INTERFACE nlohmann_json::nlohmann_json)
  add_library(velmo_sqlite INTERFACE)
  target_link_libraries(velmo_sqlite INTERFACE SQLite::SQLite3)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/prometheus_core.cmake)
