# prometheus-cpp's core (the registry, counters, gauges, histograms and the
# text exposition) from Debian's source package, unpacked by
# scripts/fetch-deps.sh into .deps/prometheus-cpp. Only the core is built:
# nothing of its pull (civetweb) or push (curl) parts, no zlib. Its own CMake
# is not used; the export header it would make is made here, for a static
# library: no symbol is imported or exported.
#   velmo_prometheus   the library, its headers as system headers
include(GenerateExportHeader)

set(prometheus_dir ${VELMO_DEPS_DIR}/prometheus-cpp)
if(NOT EXISTS ${prometheus_dir}/src/registry.cc)
  message(FATAL_ERROR "prometheus-cpp source missing: run scripts/fetch-deps.sh")
endif()

add_library(velmo_prometheus STATIC
  ${prometheus_dir}/src/check_names.cc
  ${prometheus_dir}/src/counter.cc
  ${prometheus_dir}/src/detail/builder.cc
  ${prometheus_dir}/src/detail/ckms_quantiles.cc
  ${prometheus_dir}/src/detail/time_window_quantiles.cc
  ${prometheus_dir}/src/detail/utils.cc
  ${prometheus_dir}/src/family.cc
  ${prometheus_dir}/src/gauge.cc
  ${prometheus_dir}/src/histogram.cc
  ${prometheus_dir}/src/registry.cc
  ${prometheus_dir}/src/serializer.cc
  ${prometheus_dir}/src/summary.cc
  ${prometheus_dir}/src/text_serializer.cc)
set(prometheus_generated ${CMAKE_BINARY_DIR}/prometheus-include)
generate_export_header(velmo_prometheus
  BASE_NAME prometheus-cpp-core
  EXPORT_FILE_NAME ${prometheus_generated}/prometheus/detail/core_export.h)
target_compile_definitions(velmo_prometheus PUBLIC PROMETHEUS_CPP_CORE_STATIC_DEFINE)
target_include_directories(velmo_prometheus SYSTEM PUBLIC ${prometheus_dir}/include ${prometheus_generated})
target_compile_options(velmo_prometheus PRIVATE -w)
target_link_libraries(velmo_prometheus PUBLIC Threads::Threads)
