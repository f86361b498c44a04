# qm_library(<name> [QT] [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# One library per folder. Sources are the folder's *.cc files; *_test.cc files
# make the folder's test program (one CTest entry), *_bench.cc files its
# benchmark program, *_fuzz.cc files its fuzz targets (cmake/fuzz.cmake).
# Everything is globbed, so adding a file needs no edit here.
#
# QT marks a folder that draws (cmake/qt.cmake): it uses the Qt precompiled
# header sets, and its test program runs on Qt's offscreen platform with the
# test main of app/ui/testing (one QApplication and the driven user-interface
# loop) instead of GoogleTest's.
set(QM_WARNINGS -Wall -Wextra -Werror)
# g++ 12 at -O3 reports -Wrestrict on ordinary std::string concatenation
# (a known false positive of that release); keep optimised builds clean.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QM_WARNINGS -Wno-restrict)
endif()
# Test programs only: g++ 12 at -O3 reports -Wmaybe-uninitialized through
# std::optional members of fully initialised test case tables (GCC's long-known
# false positive with optional). The test build (-O1, scripts/test) still
# turns that warning into an error, so test code stays checked for it.
set(QM_TEST_WARNINGS ${QM_WARNINGS})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QM_TEST_WARNINGS $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-maybe-uninitialized>)
endif()

function(qm_library name)
  cmake_parse_arguments(ARG "QT" "" "DEPS;TEST_DEPS" ${ARGN})
  if(ARG_QT)
    set(lib_pch QT_LIB)
    set(test_pch QT_TEST)
    set(test_main qm_ui_test_main)
  else()
    set(lib_pch LIB)
    set(test_pch TEST)
    set(test_main GTest::gtest_main)
  endif()
  file(GLOB all_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  set(sources "")
  set(tests "")
  set(benches "")
  set(fuzzers "")
  foreach(f IN LISTS all_sources)
    if(f MATCHES "_fuzz\\.cc$")
      list(APPEND fuzzers "${f}")
    elseif(f MATCHES "_test\\.cc$")
      list(APPEND tests "${f}")
    elseif(f MATCHES "_bench\\.cc$")
      list(APPEND benches "${f}")
    else()
      list(APPEND sources "${f}")
    endif()
  endforeach()

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_compile_options(${name} PRIVATE ${QM_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    qm_use_pch(${name} ${lib_pch})
    qm_use_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()

  if(QM_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_compile_options(${name}_tests PRIVATE ${QM_TEST_WARNINGS})
    target_link_libraries(${name}_tests PRIVATE ${name} qm_testing ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock ${test_main})
    qm_use_pch(${name}_tests ${test_pch})
    qm_use_unity(${name}_tests)
    add_test(NAME ${name} COMMAND ${name}_tests)
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
    if(ARG_QT)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
  endif()

  if(QM_BENCHMARKS AND benches)
    add_executable(${name}_bench ${benches})
    target_compile_options(${name}_bench PRIVATE ${QM_WARNINGS})
    # A benchmark that draws has a main of its own, which makes the
    # QApplication before it runs the benchmarks.
    if(ARG_QT)
      set(bench_main "")
    else()
      set(bench_main benchmark::benchmark_main)
    endif()
    target_link_libraries(${name}_bench PRIVATE ${name} qm_testing ${ARG_TEST_DEPS}
                          benchmark::benchmark ${bench_main})
    qm_use_pch(${name}_bench ${lib_pch})
  endif()

  if(fuzzers)
    qm_fuzz_targets(${name} ${fuzzers})
  endif()
endfunction()
