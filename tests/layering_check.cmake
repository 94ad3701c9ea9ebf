# Fails when a source file includes across a layer's boundary: the layers
# depend one way (app -> sale -> ecr -> driver -> platform, logging usable
# from all), and only the layers that use a third-party library include it.
# Run by ctest with -DSRC=<the src folder>.

set(rules
  # layer    forbidden includes (regular expressions on the include line)
  "platform|\"(logging|driver|ecr|sale|app|winsvc|tray)/|<(httplib|sqlite3)\\.h>|<nlohmann/"
  "logging|\"(driver|ecr|sale|app|winsvc|tray)/|<(httplib|sqlite3)\\.h>|<nlohmann/"
  "driver|\"(ecr|sale|app|winsvc|tray)/|<(httplib|sqlite3)\\.h>|<nlohmann/"
  "ecr|\"(sale|app|winsvc|tray)/|<httplib\\.h>"
  "sale|\"(app|winsvc|tray)/|<(httplib|sqlite3)\\.h>"
)

set(violations "")
foreach(rule IN LISTS rules)
  string(FIND "${rule}" "|" split)
  string(SUBSTRING "${rule}" 0 ${split} layer)
  math(EXPR rest "${split} + 1")
  string(SUBSTRING "${rule}" ${rest} -1 forbidden)
  file(GLOB_RECURSE sources "${SRC}/${layer}/*.h" "${SRC}/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include")
    foreach(line IN LISTS includes)
      if(line MATCHES "${forbidden}")
        file(RELATIVE_PATH shown "${SRC}" "${source}")
        list(APPEND violations "${shown}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes across a layer boundary:\n  ${text}")
endif()
message(STATUS "layering: every include points the allowed way")
