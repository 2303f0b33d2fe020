# quorlex_package(<name> SOURCES ... [DEPS ...])
#   One static library quorlex_<name> (alias quorlex::<name>) per package.
#   Headers are included as "internal/<pkg>/<file>.h" from the source root.
function(quorlex_package name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(quorlex_${name} STATIC ${P_SOURCES})
  add_library(quorlex::${name} ALIAS quorlex_${name})
  target_include_directories(quorlex_${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(quorlex_${name} PUBLIC ${P_DEPS} PRIVATE ${P_PRIVATE_DEPS})
endfunction()

# quorlex_test(<name> SOURCES ... [DEPS ...] [LABEL l] [TSAN] [TIMEOUT s] [SERIAL])
#   One GoogleTest binary <name>_tests; every test in it is registered with
#   CTest under the label (default "unit": others are peer, audio, keyring,
#   gui). TSAN also puts the binary in the ThreadSanitizer tree, which builds
#   and registers nothing else (target "tsan_tests").
#   SERIAL keeps its tests from running beside each other (shared servers).
function(quorlex_test name)
  cmake_parse_arguments(T "TSAN;SERIAL" "TIMEOUT;LABEL" "SOURCES;DEPS" ${ARGN})
  if(QUORLEX_SANITIZE STREQUAL "thread" AND NOT T_TSAN)
    return()
  endif()
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(T_TSAN)
    set_property(GLOBAL APPEND PROPERTY QUORLEX_TSAN_TESTS ${name}_tests)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name}_tests ${T_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${T_DEPS} quorlex_test_support GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name}_tests PRIVATE "${PROJECT_SOURCE_DIR}")
  set(_props LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    list(APPEND _props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    TEST_PREFIX "${name}."
    PROPERTIES ${_props})
endfunction()

# quorlex_bench(<name> SOURCES ... [DEPS ...]): a Google Benchmark program bench_<name>.
function(quorlex_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
  target_include_directories(bench_${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_definitions(bench_${name} PRIVATE
    QUORLEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUORLEX_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
endfunction()

function(quorlex_finish_test_groups)
  get_property(_tsan GLOBAL PROPERTY QUORLEX_TSAN_TESTS)
  add_custom_target(tsan_tests)
  if(_tsan)
    add_dependencies(tsan_tests ${_tsan})
  endif()
endfunction()

# quorlex_embed(<out_var> NAMESPACE <ns> FILES <name>=<path> ...)
#   Compiles data files into the program: each <path> (relative to the
#   calling folder) becomes `extern const std::string_view <ns>::<name>` in a
#   generated source, which is appended to <out_var>. Rebuilt when the file
#   changes.
function(quorlex_embed out_var)
  cmake_parse_arguments(E "" "NAMESPACE" "FILES" ${ARGN})
  set(_sources ${${out_var}})
  foreach(_pair IN LISTS E_FILES)
    string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*)=(.+)$" _m "${_pair}")
    if(NOT _m)
      message(FATAL_ERROR "quorlex_embed: expected name=path, got '${_pair}'")
    endif()
    set(_name "${CMAKE_MATCH_1}")
    set(_in "${CMAKE_CURRENT_SOURCE_DIR}/${CMAKE_MATCH_2}")
    set(_out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${_name}.cpp")
    add_custom_command(
      OUTPUT "${_out}"
      COMMAND ${CMAKE_COMMAND} -DINPUT=${_in} -DOUTPUT=${_out} -DSYMBOL=${E_NAMESPACE}::${_name}
              -P "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
      DEPENDS "${_in}" "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
      COMMENT "Embedding ${CMAKE_MATCH_2}"
      VERBATIM)
    list(APPEND _sources "${_out}")
  endforeach()
  set(${out_var} ${_sources} PARENT_SCOPE)
endfunction()
