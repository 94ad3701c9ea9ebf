# Every third-party piece comes from Debian: installed packages on Linux; for
# the Windows builds the header-only ones as installed and the rest from the
# source packages that scripts/fetch-windows-deps.sh unpacks into .deps/.
find_package(Threads REQUIRED)

add_library(velmo_deps INTERFACE)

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

  add_library(velmo_sqlite STATIC ${VELMO_DEPS_DIR}/sqlite/sqlite3.c)
  target_include_directories(velmo_sqlite SYSTEM PUBLIC ${VELMO_DEPS_DIR}/sqlite)
  target_compile_definitions(velmo_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
  target_compile_options(velmo_sqlite PRIVATE -w)

  target_include_directories(velmo_deps SYSTEM INTERFACE ${shim} ${VELMO_DEPS_DIR}/httplib)
  target_link_libraries(velmo_deps INTERFACE velmo_sqlite ws2_32 iphlpapi Threads::Threads)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(SQLite3 REQUIRED)
  target_link_libraries(velmo_deps INTERFACE PkgConfig::HTTPLIB nlohmann_json::nlohmann_json
    SQLite::SQLite3 Threads::Threads ${CMAKE_DL_LIBS})
endif()
