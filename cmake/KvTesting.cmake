# Test helpers shared by every folder.
enable_testing()

# kv_add_test(<name> SOURCES <files...> [LIBS <libs...>] [THREADED] [QT] [LABELS <labels...>])
# One test program, one ctest test. THREADED tests are the ones the
# ThreadSanitizer run builds; every test is built in the other runs. QT tests
# get a main that makes the QApplication (ui/testing/QtTestMain.cpp) and run
# headless; they are built only with KV_GUI.
function(kv_add_test name)
  cmake_parse_arguments(T "THREADED;QT" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_QT AND NOT KV_GUI)
    return()
  endif()
  if(KV_FUZZ)
    return()
  endif()
  if(KV_THREADED_ONLY AND NOT T_THREADED)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE ${T_LIBS} kv_qt_test_main GTest::gmock GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${T_LABELS})
  if(T_THREADED)
    list(APPEND labels threaded)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen;TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  if(T_QT)
    # Leaks inside the system's font and graphics libraries are theirs.
    list(APPEND env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/ui/testing/lsan.supp")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600 ENVIRONMENT "${env}")
endfunction()

# kv_add_fuzzer(<name> SOURCES <files...> [LIBS <libs...>] [CORPUS <dir>])
# A libFuzzer target, built only with KV_FUZZ; ctest runs it for
# KV_FUZZ_SECONDS over the kept regression inputs of CORPUS.
function(kv_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT KV_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${work})
  set(dirs ${work})
  if(F_CORPUS)
    list(APPEND dirs ${F_CORPUS})
  endif()
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${KV_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 ${dirs})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 900)
endfunction()
