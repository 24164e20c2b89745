# Configures a throwaway build without OpenSSL and fails unless the
# configure step says, on stderr (which the scripts keep), that crypto_bench
# loses its OpenSSL reference benchmarks.
# Usage: cmake -DSOURCE=<project> -DBINARY=<scratch build folder>
#        -DGENERATOR=<generator> -P missing_openssl_test.cmake
file(REMOVE_RECURSE "${BINARY}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G "${GENERATOR}"
          -DVEDRIX_BUILD_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${BINARY}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configure without OpenSSL failed (${result}):\n${errors}")
endif()
string(REGEX REPLACE "[ \n]+" " " errors_flat "${errors}")
set(expected "OpenSSL \\(libssl-dev\\) not found: crypto_bench is built without its OpenSSL")
if(NOT errors_flat MATCHES "${expected} reference benchmarks")
  message(FATAL_ERROR "no line on stderr about the missing OpenSSL:\n${errors}")
endif()
message(STATUS "the missing OpenSSL is reported: ${errors_flat}")
