add_library(velmo_warnings INTERFACE)
target_compile_options(velmo_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wformat=2)
if(VELMO_WERROR)
  target_compile_options(velmo_warnings INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 sees the short-string buffer of std::string as the whole string
  # when a concatenation is inlined (GCC bugs 105329, 105651) and warns on
  # correct code: in the optimised Linux builds as in the MinGW ones. It also
  # takes a vector of optionals inside a designated initializer for one read
  # before it is made (-Wmaybe-uninitialized).
  target_compile_options(velmo_warnings INTERFACE -Wno-array-bounds -Wno-stringop-overflow -Wno-restrict
    -Wno-maybe-uninitialized)
endif()

if(VELMO_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzz targets need clang's libFuzzer: configure with the asan or fuzz preset")
  endif()
  # Every library (the simulator too) records coverage for the fuzzer; only
  # the fuzz targets link libFuzzer itself (fuzz/CMakeLists.txt).
  # The driver calls the library's procedures through pointers of word
  # arguments (driver/procedure_call.cpp): the library publishes no
  # prototypes, so clang's check of the pointer's type cannot hold there.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VELMO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
  # A bare shop PC has only the program and velmoext.dll: no MinGW runtime DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
endif()
