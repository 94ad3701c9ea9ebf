/*
 * Copies the process arguments into strings and returns runEntry's result as the exit code.
 */
#include <string>
#include <vector>

#include "app/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return velmo::runEntry(args);
}
