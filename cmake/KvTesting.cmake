# Test helpers shared by every folder.
enable_testing()

# _kv_windows_filter(<out> <sources...>)
# The GoogleTest filter that leaves out, on Windows, the tests that make
# system calls fail through the POSIX system-call table (port/Syscalls.h):
# every TEST, TEST_F or TEST_P whose body names CPortSyscallOverride or
# PortGetSyscalls. A fixture that replaces entries for its tests names its
# tests in WINDOWS_SKIP. On Windows the platform layer is the system's own
# services, which read no table, so those faults cannot be put in there.
function(_kv_windows_filter out)
  set(excluded "")
  foreach(source ${ARGN})
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(READ "${path}" text)
    string(REGEX MATCHALL
      "TEST(_F|_P)?\\([A-Za-z0-9_]+,[ \n]*[A-Za-z0-9_]+|CPortSyscallOverride|PortGetSyscalls"
      marks "${text}")
    set(current "")
    foreach(mark ${marks})
      if(mark MATCHES "^TEST(_F|_P)?\\(([A-Za-z0-9_]+),[ \n]*([A-Za-z0-9_]+)$")
        if(CMAKE_MATCH_1 STREQUAL "_P")
          set(current "*${CMAKE_MATCH_2}.${CMAKE_MATCH_3}/*")
        else()
          set(current "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
        endif()
      elseif(NOT current STREQUAL "")
        list(APPEND excluded "${current}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES excluded)
  set(${out} "${excluded}" PARENT_SCOPE)
endfunction()

# kv_add_test(<name> SOURCES <files...> [LIBS <libs...>] [THREADED] [QT] [LABELS <labels...>]
#             [WINDOWS_SKIP <Suite.Test patterns...>])
# One test program, one ctest test. THREADED tests are the ones the
# ThreadSanitizer run builds; every test is built in the other runs. QT tests
# get a main that makes the QApplication (ui/testing/QtTestMain.cpp) and run
# headless; they are built only with KV_GUI. On Windows (run under Wine) the
# tests that put faults in through the system-call table are left out, and
# so are those named in WINDOWS_SKIP (the caller says why).
function(kv_add_test name)
  cmake_parse_arguments(T "THREADED;QT" "" "SOURCES;LIBS;LABELS;WINDOWS_SKIP" ${ARGN})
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
  set(args "")
  if(WIN32)
    _kv_windows_filter(excluded ${T_SOURCES})
    list(APPEND excluded ${T_WINDOWS_SKIP})
    if(excluded)
      list(JOIN excluded ":" filter)
      set(args "--gtest_filter=-${filter}")
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${name} ${args})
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
