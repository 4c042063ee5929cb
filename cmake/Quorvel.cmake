# quorvel_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest executable; every case becomes its own CTest test. Each test
# process gets a fresh QUORVEL_DATA_ROOT from the shared test main.
function(quorvel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  # The fuzz configuration builds only the fuzz targets; the test targets stay
  # declared (other targets may depend on them) but are not built or run.
  if(QUORVEL_FUZZ)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} quorvel::test_support GTest::gmock)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quorvel::test_support GTest::gmock)
  set(labels ${T_LABELS})
  # Tests labelled "tsan" are also built and run under ThreadSanitizer by ./dev test --tsan.
  if("tsan" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY QUORVEL_TSAN_TARGETS ${name})
  endif()
  # gtest_discover_tests passes its properties as one flat list, so a test carries one label.
  list(GET labels 0 labels)
  if(QUORVEL_TSAN)
    set(labels tsan)
  endif()
  if(NOT labels)
    set(labels unit)
  endif()
  # One window manager and one pointer per display: desktop tests run one at a time.
  set(lock)
  if(labels STREQUAL "desktop")
    set(lock RESOURCE_LOCK desktop)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 600 ${lock})
  # The flat list above would split an environment of several variables, so
  # it is set once the discovered tests are known, as one quoted value.
  set(environment "QUORVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "QUORVEL_PROGRAM_DIR=${QUORVEL_PROGRAM_DIR}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${file} "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${environment}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# quorvel_fuzz(<name> SOURCES <files...> LIBS <targets...> [CORPUS <folder>])
# A libFuzzer target, built only in the fuzz configuration (clang). Its
# checked-in corpus (default: corpus/<name> beside the sources) holds the
# seeds and every input that once crashed it; ./dev fuzz reads it, never writes it.
function(quorvel_fuzz name)
  if(NOT QUORVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_CORPUS)
    set(F_CORPUS corpus/${name})
  endif()
  cmake_path(ABSOLUTE_PATH F_CORPUS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND_STRING PROPERTY QUORVEL_FUZZ_CORPORA "${name} ${F_CORPUS}\n")
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY QUORVEL_FUZZ_TARGETS ${name})
endfunction()

# quorvel_bench(<name> SOURCES <files...> LIBS <targets...>)
# A Google Benchmark program; ./dev bench runs every one of them.
function(quorvel_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# quorvel_program_files(<target> <folders...>)
# Copies folders of the source tree to the program folder, file by file and
# only what changed: tests read these files while a later build (./dev run
# among the tests) runs, and a file rewritten under them reads as empty.
function(quorvel_program_files target)
  set(outputs)
  foreach(folder ${ARGN})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/${folder} ${PROJECT_SOURCE_DIR}/${folder}/*)
    foreach(f ${files})
      set(from ${PROJECT_SOURCE_DIR}/${folder}/${f})
      set(to ${QUORVEL_PROGRAM_DIR}/${folder}/${f})
      add_custom_command(OUTPUT ${to} COMMAND ${CMAKE_COMMAND} -E copy ${from} ${to} DEPENDS ${from} VERBATIM)
      list(APPEND outputs ${to})
    endforeach()
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
