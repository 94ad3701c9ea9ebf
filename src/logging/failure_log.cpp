/*
 * Turns the exception being handled into one log line, for a handler that carries on or for
 * std::terminate.
 */
#include "logging/failure_log.h"

#include <exception>
#include <string>

#include "logging/logger.h"

namespace velmo {
namespace {

std::string describe(const std::exception_ptr& failure) {
  // std::terminate can run with no exception, and rethrowing a null pointer is undefined.
  if (!failure) return "no exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

[[noreturn]] void writeTerminateLine() {
  fatalf("[FATAL] terminate: %s", describe(std::current_exception()).c_str());
}

}  // namespace

void logCaughtException(const char* where) {
  logf("[ERROR] %s: %s", where, describe(std::current_exception()).c_str());
}

void installTerminateLine() { std::set_terminate(writeTerminateLine); }

}  // namespace velmo
