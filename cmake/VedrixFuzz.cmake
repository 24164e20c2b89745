# vedrix_add_fuzz_target(<name> SOURCES <files...> LIBRARIES <libs...>
#                        [INCLUDES <folders...>] [SEEDS <folder>] [ROUNDS <n>])
# Under clang a fuzz target is a libFuzzer program: its own sources carry
# the coverage hooks, and with -DVEDRIX_FUZZ=ON every library does too (the
# build for long fuzzing runs). Under another compiler the target is a plain
# driver (tests/fuzz/replay_driver.h) that replays files and folders and
# then runs seeded random rounds, so the same entry point is exercised by
# every build.
#
# When the tests are built each target is also a test, fuzz_<name>: a short
# run of a few seconds over the seed inputs of <folder>, so that CI builds
# and runs every target. Under clang that is libFuzzer mutating from the
# seeds for five seconds (new inputs stay in memory, a crash leaves its input
# in the build folder); otherwise the seeds are replayed, then <n> random
# rounds run.
function(vedrix_add_fuzz_target name)
  cmake_parse_arguments(arg "" "SEEDS;ROUNDS" "SOURCES;LIBRARIES;INCLUDES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${arg_INCLUDES})
  set(libfuzzer FALSE)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(libfuzzer TRUE)
    target_compile_definitions(${name} PRIVATE VEDRIX_LIBFUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  endif()
  if(NOT VEDRIX_BUILD_TESTS)
    return()
  endif()
  set(seeds "")
  if(arg_SEEDS)
    file(GLOB seeds CONFIGURE_DEPENDS ${arg_SEEDS}/*)
    list(SORT seeds)
  endif()
  if(libfuzzer)
    set(run -max_total_time=5 -seed=1 -timeout=60 -print_final_stats=1
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}-)
    if(seeds)
      list(JOIN seeds "," seed_list)
      list(APPEND run -seed_inputs=${seed_list})
    endif()
    add_test(NAME fuzz_${name} COMMAND ${name} ${run})
  else()
    if(NOT arg_ROUNDS)
      set(arg_ROUNDS 100)
    endif()
    add_test(NAME fuzz_${name} COMMAND ${name} ${seeds})
    set_tests_properties(fuzz_${name} PROPERTIES ENVIRONMENT "VEDRIX_FUZZ_ROUNDS=${arg_ROUNDS}")
  endif()
  set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 300)
endfunction()
