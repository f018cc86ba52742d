# A test, run with cmake -P: every file under src/ includes only its own
# module and modules below it, in the order the README's "For developers"
# draws (one line, from the bottom up, "platform  <-  settings  <-  ..."),
# so that no include goes up and no two modules include each other. A
# module's ui/ folder counts as its module. A module missing from the
# drawing fails too, so the drawing stays whole.
#
#   cmake -DSOURCE=<tree> -P ModuleOrder.cmake
file(STRINGS ${SOURCE}/README.md graph REGEX "^platform  <-  ")
list(LENGTH graph lines)
if(NOT lines EQUAL 1)
  message(FATAL_ERROR "README.md draws the module order in ${lines} lines, not in one")
endif()
string(REPLACE "<-" ";" tiers "${graph}")
set(level 0)
foreach(tier IN LISTS tiers)
  string(REPLACE "," ";" modules "${tier}")
  foreach(module IN LISTS modules)
    string(STRIP "${module}" module)
    set(level_${module} ${level})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

set(faults "")
file(GLOB_RECURSE files RELATIVE ${SOURCE}/src ${SOURCE}/src/*.h ${SOURCE}/src/*.cpp)
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" module "${file}")
  if(NOT DEFINED level_${module})
    string(APPEND faults "\n  src/${file}: module ${module} is not in the drawing")
    continue()
  endif()
  file(STRINGS ${SOURCE}/src/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^/\"]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^/\"]+)/.*" "\\1" included "${line}")
    if(included STREQUAL module)
      continue()
    endif()
    if(NOT DEFINED level_${included} OR NOT level_${included} LESS level_${module})
      string(APPEND faults "\n  src/${file}: ${module} includes ${included} (${line})")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Includes against the module order:${faults}")
endif()
