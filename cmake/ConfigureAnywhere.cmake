# A test, run with cmake -P: a copy of the tree that lies below a folder
# named "ui" (as a clone into ~/ui/ or /srv/ui/ would) configures, core and
# all. The split into core and Qt shell looks at paths inside src/ only.
#
#   cmake -DSOURCE=<tree> -DWORK=<scratch folder> -P ConfigureAnywhere.cmake
file(REMOVE_RECURSE ${WORK})
set(copy ${WORK}/ui/tolvane)
file(MAKE_DIRECTORY ${copy})
foreach(item CMakeLists.txt cmake src tools res man packaging)
  file(COPY ${SOURCE}/${item} DESTINATION ${copy})
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${WORK}/ui/build -DTOLVANE_BUILD_TESTS=OFF
                        -DTOLVANE_BUILD_BENCH=OFF -DTOLVANE_BUILD_GUI=OFF
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${WORK})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "A tree below a folder named ui does not configure:\n${err}")
endif()
