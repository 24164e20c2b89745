# Uses the engine from a project outside its tree, as the README shows:
#  1. `cmake --install` of this build into a scratch prefix; a consumer
#     project finds it with find_package(vedrix), builds the hello_sql
#     example against vedrix::engine and runs it;
#  2. a consumer project takes the engine in with add_subdirectory while Qt
#     cannot be found: it configures, without the programs, tests or
#     benchmarks (configure only, to stay fast).
# Usage: cmake -DSOURCE=<project> -DBINARY=<this build> -DWORK=<scratch folder>
#        -DGENERATOR=<generator> -DC_COMPILER=<cc> -DCXX_COMPILER=<c++>
#        -DFLAGS=<compile and link flags of this build> -P package_test.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}\n${errors}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(compilers -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
              "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")

run("install" "${CMAKE_COMMAND}" --install "${BINARY}" --prefix "${WORK}/prefix")
foreach(header engine/components/query.h engine/sql/query_statement.h platform/bcd.h)
  if(NOT EXISTS "${WORK}/prefix/include/vedrix/${header}")
    message(FATAL_ERROR "header ${header} not installed")
  endif()
endforeach()
run("configure with find_package" "${CMAKE_COMMAND}" -S "${SOURCE}/tests/cmake/consumer" -B "${WORK}/installed"
    -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${WORK}/prefix" ${compilers}
    "-DVEDRIX_EXAMPLE=${SOURCE}/examples/hello_sql.cc")
run("build with find_package" "${CMAKE_COMMAND}" --build "${WORK}/installed")
run("the program built with find_package" "${WORK}/installed/hello" "${WORK}/data")
if(NOT output MATCHES "^1 \\| Anna \\| 2024-03-01 \\| 38,50\n2 \\| Bernd \\| 2021-11-15 \\| 40,00\n$")
  message(FATAL_ERROR "unexpected output:\n${output}")
endif()

run("configure with add_subdirectory and without Qt" "${CMAKE_COMMAND}" -S "${SOURCE}/tests/cmake/consumer"
    -B "${WORK}/subdirectory" -G "${GENERATOR}" -DVEDRIX_CONSUMER_SUBDIRECTORY=ON "-DVEDRIX_SOURCE=${SOURCE}"
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DVEDRIX_EXPECT_NO_PROGRAMS=ON ${compilers}
    "-DVEDRIX_EXAMPLE=${SOURCE}/examples/hello_sql.cc")
file(REMOVE_RECURSE "${WORK}")
message(STATUS "find_package after install and add_subdirectory without Qt both work")
