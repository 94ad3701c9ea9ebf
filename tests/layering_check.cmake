# Fails when a source file includes across a layer's boundary. Each folder of
# src/ lists what it may include: the folders below it, and the third-party
# libraries it has business with. Headers at the top of src/ (status.h,
# version.h) are for everyone. A folder missing from the list fails too, so a
# new layer must say where it stands.
# Run by ctest with -DSRC=<the src folder>.

cmake_minimum_required(VERSION 3.20)

set(third_party "<(httplib\\.h|sqlite3\\.h|nlohmann/|prometheus/)")

# layer | folders it may include (besides its own) | third-party headers it may include
set(rules
  "platform||"
  "logging|platform|"
  # The settings, read once and handed to whoever needs them.
  "config|logging platform|"
  "json|platform|nlohmann/"
  "store|json platform|sqlite3\\.h nlohmann/"
  "driver|logging platform|"
  "ecr|store driver config json logging platform|nlohmann/"
  "sale|ecr store driver config json logging platform|nlohmann/"
  # The transport knows no route and no service: it admits, reads and writes.
  "app/http|config logging platform|httplib\\.h nlohmann/"
  "winsvc|config logging platform|"
  "tray|winsvc config logging platform|httplib\\.h"
  # The metrics' registry and exposition belong to the top alone.
  "app|app/http winsvc tray sale ecr store driver config json logging platform|httplib\\.h nlohmann/ prometheus/"
)

# Appends to `violations` in the caller each include of `source` that its
# layer may not make.
function(check_file source layer allowed_folders allowed_third_party)
  file(RELATIVE_PATH shown "${SRC}" "${source}")
  file(STRINGS "${source}" includes REGEX "^#include")
  set(found "")
  foreach(line IN LISTS includes)
    set(ok TRUE)
    if(line MATCHES "^#include \"([^\"]+/[^\"]+)\"")
      set(target "${CMAKE_MATCH_1}")
      set(ok FALSE)
      foreach(folder IN LISTS allowed_folders ITEMS ${layer})
        if(target MATCHES "^${folder}(/|$)")
          set(ok TRUE)
        endif()
      endforeach()
    elseif(line MATCHES "${third_party}")
      set(ok FALSE)
      foreach(library IN LISTS allowed_third_party)
        if(line MATCHES "<${library}")
          set(ok TRUE)
        endif()
      endforeach()
    endif()
    if(NOT ok)
      list(APPEND found "${shown}: ${line}")
    endif()
  endforeach()
  set(violations ${violations} ${found} PARENT_SCOPE)
endfunction()

set(violations "")
set(covered "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" fields "${rule};")
  list(GET fields 0 layer)
  list(GET fields 1 folders)
  list(GET fields 2 libraries)
  separate_arguments(folders)
  separate_arguments(libraries)
  file(GLOB sources "${SRC}/${layer}/*.h" "${SRC}/${layer}/*.cpp" "${SRC}/${layer}/*/*.h" "${SRC}/${layer}/*/*.cpp")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH shown "${SRC}" "${source}")
    # A file of a deeper layer (app/http inside app) answers to its own rule.
    get_filename_component(folder "${shown}" DIRECTORY)
    string(REGEX REPLACE "/(posix|windows)$" "" folder "${folder}")
    if(NOT folder STREQUAL layer)
      continue()
    endif()
    list(APPEND covered "${shown}")
    check_file("${source}" "${layer}" "${folders}" "${libraries}")
  endforeach()
endforeach()

file(GLOB_RECURSE every_source RELATIVE "${SRC}" "${SRC}/*.h" "${SRC}/*.cpp")
foreach(source IN LISTS every_source)
  if(source MATCHES "/" AND NOT source IN_LIST covered)
    list(APPEND violations "${source}: in no layer of the rules")
  endif()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes across a layer boundary:\n  ${text}")
endif()
message(STATUS "layering: every include points the allowed way")
