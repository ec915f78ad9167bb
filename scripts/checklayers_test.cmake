# The include check must refuse what it is there to refuse: copies the source tree, plants an
# include that points up in a header (an edge that linking would never catch) and one in a
# fragment of the machine's dispatch, and expects the check to fail naming both and nothing else.
#
# usage: cmake -DSRC=<src folder> -DLAYERS=<list> -DWORK=<scratch folder> -P checklayers_test.cmake

file(REMOVE_RECURSE "${WORK}")
file(COPY "${SRC}/" DESTINATION "${WORK}/src")
set(tree "${WORK}/src")

# The untouched copy passes.
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${tree} "-DLAYERS=${LAYERS}" -P ${CMAKE_CURRENT_LIST_DIR}/checklayers.cmake
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the copy of the tree fails the check before anything was planted:\n${out}")
endif()

file(APPEND "${tree}/values/classify.h" "#include \"vm/vmachine.h\"\n")
file(APPEND "${tree}/vm/ops_sort.inc" "#   include <app/sessions.h>\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${tree} "-DLAYERS=${LAYERS}" -P ${CMAKE_CURRENT_LIST_DIR}/checklayers.cmake
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with upward includes:\n${out}")
endif()
foreach(expected
    "values/classify.h: includes \"vm/vmachine.h\", but values may include only base, platform, values"
    "vm/ops_sort.inc: includes \"app/sessions.h\", but vm may include only")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not report: ${expected}\nit said:\n${out}")
  endif()
endforeach()
string(REGEX MATCHALL "[a-z_/]+\\.[a-z]+: includes" reported "${out}")
list(LENGTH reported count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "the check reported ${count} offences instead of the 2 planted:\n${out}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "the check refuses both planted includes")
