# qm_library(<name> [QT] [TEST_ONLY] [DEPS <targets>...] [TEST_DEPS <targets>...] [TEST_SHARDS <n>])
#
# One library per folder. Sources are the folder's *.cc files; *_test.cc files
# make the folder's test program (one CTest entry, or TEST_SHARDS), *_bench.cc files its
# benchmark program, *_fuzz.cc files its fuzz targets (cmake/fuzz.cmake).
# Everything is globbed, so adding a file needs no edit here.
#
# QT marks a folder that draws (cmake/qt.cmake): it uses the Qt precompiled
# header sets, and its test program runs on Qt's offscreen platform with the
# test main of app/ui/testing (one QApplication and the driven user-interface
# loop) instead of GoogleTest's.
#
# TEST_ONLY marks a library that only test programs link (a harness, test
# support): it is compiled as they are (qm_use_pch in cmake/speed.cmake).
#
# TEST_SHARDS <n> runs a long test program as n CTest entries, each a
# GoogleTest shard of its tests, so that `ctest -j` spreads it over the cores.
# With SHARDS_AT_ONCE the n shards run at the same time as one entry <name>
# (testing/run_shards.sh), for a program whose tests mostly wait: they share
# the time they wait.
set(QM_WARNINGS -Wall -Wextra -Werror)
# g++ 12 at -O3 reports -Wrestrict on ordinary std::string concatenation
# (a known false positive of that release); keep optimised builds clean.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QM_WARNINGS -Wno-restrict)
endif()
# With the sanitizers, g++ 12's optimiser loses track of std::optional and
# boost::optional members being set before use (the sanitizers' checks sit
# between the store and the read), so an optimised sanitized build reports
# -Wmaybe-uninitialized throughout library code (Beast's parser, options
# structs holding an optional string, a catalogue message built from its
# keys inside make_shared). A sanitized build at -O1 inlines enough for the same
# false reports, and which unity batch shows one moves as files are added.
# The same files in the optimised builds without the sanitizers (scripts/run,
# scripts/bench) stay checked for it.
if(QM_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QM_WARNINGS -Wno-maybe-uninitialized)
endif()
# Test programs only: g++ 12 at -O3 reports -Wmaybe-uninitialized through
# std::optional members of fully initialised test case tables (GCC's long-known
# false positive with optional).
set(QM_TEST_WARNINGS ${QM_WARNINGS})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QM_TEST_WARNINGS $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-maybe-uninitialized>)
endif()

# The test build (Debug, scripts/test) compiles the test programs' own files
# without optimisation and without debug information: most of their compile
# time went to optimising and describing test bodies and the template
# instances they make, code that runs once per test. The libraries under test
# keep the build's flags (-O0 -g1 in scripts/test), so their frames in a
# sanitizer's report keep their lines; the sanitizers check both alike. A failing test names its own file
# and line through GoogleTest. -DQM_TEST_FLAGS= gives the test programs the
# build's own flags (to step through a test in a debugger).
#
# With the sanitizers, the test programs' own files carry AddressSanitizer
# but not UndefinedBehaviorSanitizer: its checks cost a third of their
# compile time (98 s against 65 s for one batch of the actors' tests) and
# would check assertions and fixtures. Every library function a test calls
# is compiled with both and stays checked; what goes unchecked is code the
# test files themselves compile (their bodies, and inline or template code
# of library headers instantiated only there).
set(QM_TEST_FLAGS "-O0;-g0;-fno-sanitize=undefined" CACHE STRING
    "Flags of the test programs' own files in Debug builds (empty: the build's own)")
set(QM_TEST_OPTIONS ${QM_TEST_WARNINGS})
foreach(flag IN LISTS QM_TEST_FLAGS)
  list(APPEND QM_TEST_OPTIONS $<$<CONFIG:Debug>:${flag}>)
endforeach()

# CTest's slots: scripts/test gives CTest two per job (a core). A test that
# keeps a core busy takes two (qm_busy_tests; every test program's entries
# are marked so); one that mostly waits for other processes, a display or
# the network (a person run, the NAT lab, the agent clients, the widget
# tests of the whole window) keeps the one slot of an unmarked test, so that
# it runs beside the busy ones rather than leave half a core idle.
set(QM_BUSY_TEST_SLOTS 2)
function(qm_busy_tests)
  set_tests_properties(${ARGN} PROPERTIES PROCESSORS ${QM_BUSY_TEST_SLOTS})
endfunction()
# For an entry qm_library marked busy that mostly waits.
function(qm_waiting_tests)
  set_tests_properties(${ARGN} PROPERTIES PROCESSORS 1)
endfunction()

function(qm_library name)
  cmake_parse_arguments(ARG "QT;SHARDS_AT_ONCE;TEST_ONLY" "TEST_SHARDS" "DEPS;TEST_DEPS" ${ARGN})
  if(ARG_QT)
    set(lib_pch QT_LIB)
    set(test_pch QT_TEST)
    set(test_main qm_ui_test_main)
  else()
    set(lib_pch LIB)
    set(test_pch TEST)
    set(test_main GTest::gtest_main)
  endif()
  # A test-only library (harnesses, test support) builds as the test
  # programs do (qm_use_pch).
  if(ARG_TEST_ONLY)
    set(lib_pch "${test_pch}_LIB")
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
    target_compile_options(${name}_tests PRIVATE ${QM_TEST_OPTIONS})
    target_link_libraries(${name}_tests PRIVATE ${name} qm_testing ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock ${test_main})
    qm_use_pch(${name}_tests ${test_pch})
    qm_use_unity(${name}_tests TEST)
    set(shards "${ARG_TEST_SHARDS}")
    if(ARG_SHARDS_AT_ONCE)
      set(shards "${shards};AT_ONCE")
    endif()
    if(ARG_QT)
      qm_test_entries(${name} ${name}_tests "${shards}" QT_QPA_PLATFORM=offscreen)
    else()
      qm_test_entries(${name} ${name}_tests "${shards}")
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

# qm_test_entries(<name> <program> <shards>[;AT_ONCE] [<VAR=value>...])
#
# The CTest entries of a test program, each with the environment given: one
# named <name>, or with shards > 1 entries <name>.0 … <name>.<shards-1>, each
# running one GoogleTest shard (the tests are dealt out by their index, so
# every test runs in exactly one). A sharded program's entries are marked
# costly so that CTest starts them first on a fresh build, when it has no
# times of earlier runs to go by. With AT_ONCE the shards are one entry
# <name> that runs them all at the same time.
function(qm_test_entries name program shards)
  set(environment ${ARGN})
  set(at_once FALSE)
  if("AT_ONCE" IN_LIST shards)
    list(REMOVE_ITEM shards AT_ONCE)
    set(at_once TRUE)
  endif()
  if(at_once AND shards GREATER 1)
    add_test(NAME ${name} COMMAND "${PROJECT_SOURCE_DIR}/testing/run_shards.sh" ${shards} $<TARGET_FILE:${program}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 COST 100)
    qm_busy_tests(${name})
    if(environment)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    endif()
    return()
  endif()
  if(NOT shards OR shards LESS_EQUAL 1)
    add_test(NAME ${name} COMMAND ${program})
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
    qm_busy_tests(${name})
    if(environment)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    endif()
    return()
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${name}.${index} COMMAND ${program})
    set_tests_properties(${name}.${index} PROPERTIES TIMEOUT 900 COST 100
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    qm_busy_tests(${name}.${index})
  endforeach()
endfunction()

# qm_path_constants(<target> <namespace> <name> <path> [<name> <path>...])
#
# Gives <target>'s code absolute paths of the checkout or the build folder
# (a data folder, a program to start) as constants of a small generated unit
# of the target's own, rather than as macros on every compile command of the
# target: a compiler cache keys a compile on its command line, so a path
# there would miss in every clone of the tree in another folder, and only
# this unit does now. It defines, for each name,
#
#   constinit const char* const <namespace>::<name>
#
# which the files that read it declare `extern`. A path may hold generator
# expressions ($<TARGET_FILE:...>).
function(qm_path_constants target namespace)
  set(constants "")
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "qm_path_constants(${target}): give names and paths in pairs")
  endif()
  while(pairs)
    list(POP_FRONT pairs name path)
    string(APPEND constants "extern const char* const ${name};\n"
                            "constinit const char* const ${name} = R\"qm_path(${path})qm_path\";\n")
  endwhile()
  file(RELATIVE_PATH list_file "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_LIST_FILE}")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cc")
  file(GENERATE OUTPUT "${source}" CONTENT
"// Generated by ${list_file}: the paths ${target} reads at run time.
namespace ${namespace} {
${constants}}  // namespace ${namespace}
")
  # The unit needs none of the target's precompiled headers.
  set_source_files_properties("${source}" PROPERTIES GENERATED TRUE SKIP_PRECOMPILE_HEADERS ON)
  target_sources(${target} PRIVATE "${source}")
endfunction()
