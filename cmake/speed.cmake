# Build speed and size: compiler cache, linker choice, precompiled headers,
# unity batches and the size of the test programs.
#
# Nothing here changes what our code does or how it is checked: the same
# sources get the same warning and sanitizer flags; only repeated work is
# skipped.

option(QM_CCACHE "Compile through ccache when it is installed" ON)
# Precompiled headers are for the builds whose time matters: the test build
# (scripts/test, CI), the fuzz build (scripts/fuzz, CI) and other debug
# builds; every file of a fuzz build has the same sanitizer flags, so one
# precompiled header serves them all. Off by default in optimised builds
# (Release and the like; scripts/run, scripts/bench):
#   g++ 12 does not keep a header's `#pragma GCC diagnostic` ranges in its
#   precompiled form. libstdc++ silences its own false positives that way
#   (char_traits.h ignores -Wstringop-overflow, -Wstringop-overread and
#   -Warray-bounds), so under -O3 they come back as errors in ordinary string
#   concatenation (e.g. "\"" + std::string(text)). Without the precompiled
#   header the compiler sees exactly what each file includes.
string(TOUPPER "${CMAKE_BUILD_TYPE}" qm_build_type)
if(qm_build_type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$")
  set(qm_pch_default OFF)
else()
  set(qm_pch_default ON)
endif()
option(QM_PCH "Precompile the standard and test-framework headers" ${qm_pch_default})
# Unity builds (see qm_use_unity below): on where the precompiled headers are,
# for the same reasons off elsewhere; -DQM_UNITY=OFF compiles file by file.
option(QM_UNITY "Compile the files of a library or test program together in batches" ${qm_pch_default})
set(QM_UNITY_BATCH_SIZE 32 CACHE STRING "Most files per unity batch (0: no limit by count)")
set(QM_UNITY_BATCH_BYTES 440000 CACHE STRING "Most source bytes per unity batch (0: no limit by size)")
# Test programs take more files per batch (see qm_unity_batches).
set(QM_UNITY_TEST_BATCH_SIZE 96 CACHE STRING "Most files per unity batch of a test program (0: no limit by count)")
set(QM_UNITY_TEST_BATCH_BYTES 440000 CACHE STRING "Most source bytes per unity batch of a test program (0: no limit by size)")
# Where clang compiles the test programs (QM_TEST_CXX below), a batch takes
# a third of g++'s memory, and twice the bytes cost less time again: two
# pairs of batches compiled in 131 and 126 s as one where they took 149 and
# 152 s apart, at 2.3 GB at most.
set(QM_UNITY_CLANG_TEST_BATCH_BYTES 880000 CACHE STRING
    "Most source bytes per unity batch of a test program that clang compiles (0: no limit by size)")

# ccache: the scripts set its base folder to the checkout and turn off folder
# hashing, so a fresh clone in another folder hits what an earlier one cached.
if(QM_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(QM_CCACHE_PROGRAM ccache)
  if(QM_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER "${QM_CCACHE_PROGRAM}")
  endif()
endif()

# Linker: mold, else lld, else the compiler's default. Each is used only when
# it is installed and links a test program here; scripts/bootstrap needs
# neither.
if(NOT DEFINED QM_LINKER)
  include(CheckCXXSourceCompiles)
  set(QM_LINKER "")
  foreach(linker IN ITEMS mold lld)
    find_program(QM_LD_${linker} NAMES ld.${linker})
    if(QM_LD_${linker})
      set(CMAKE_REQUIRED_LINK_OPTIONS "-fuse-ld=${linker}")
      check_cxx_source_compiles("int main() { return 0; }" QM_LINKS_WITH_${linker})
      unset(CMAKE_REQUIRED_LINK_OPTIONS)
      if(QM_LINKS_WITH_${linker})
        set(QM_LINKER "${linker}")
        break()
      endif()
    endif()
  endforeach()
  set(QM_LINKER "${QM_LINKER}" CACHE STRING "Linker passed as -fuse-ld (empty: the compiler's default)")
endif()
if(QM_LINKER)
  add_link_options("-fuse-ld=${QM_LINKER}")
endif()
message(STATUS "Linker: ${QM_LINKER}")

# Output size of the sanitized test and fuzz builds. Every test program and
# fuzz target links static libraries whose unity batches are large objects,
# so one reference drew in a whole batch and everything it calls: each
# program carried most of the wallet (200 to 600 MB, 15 GB for the tree; the
# fuzz targets 9 GB), and writing that was a good part of a cold build on two
# cores. Each function in a section of its own lets the linker drop what
# nothing reaches (the fuzzer's coverage tables go with their functions).
# The programs are linked without position independence (the sanitizers'
# checks otherwise leave tens of MB of run-time relocations in each) and with
# zlib-compressed debug sections, which the sanitizers' symbolizer reads. Optimised builds keep the compiler's
# defaults: their figures and the shipped program's address randomisation
# stay as they are.
if((QM_SANITIZE OR QM_FUZZ) AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffunction-sections)
  add_link_options(-Wl,--gc-sections -no-pie -Wl,--compress-debug-sections=zlib)
endif()

# g++ collects the garbage of its own heap each time the heap has grown by a
# share of its size since the last collection. On our unity batches that was
# a sixth of a test batch's compile time (10 of 58 s of user time in a batch of
# the actors' tests; 7 % in a library batch) and freed little: the peak grew
# from 2.0 to 2.4 GB with collection held off below 2 GB. A compile whose heap
# passes that still collects. Only the compiler's speed changes, never its
# output.
option(QM_GCC_LARGE_HEAP "Let g++ grow its heap to 2 GB before collecting garbage" ON)
if(QM_GCC_LARGE_HEAP AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options("SHELL:--param ggc-min-expand=400" "SHELL:--param ggc-min-heapsize=2097152")
endif()

# Precompiled headers (cmake/pch). Each set is compiled once, in a target of
# its own, and reused by every library (standard headers), every test program
# (GoogleTest and GoogleMock too) or every test program that reads JSON
# vectors (nlohmann-json too). Only third-party headers go in, so a missing
# include of ours still fails. The test sets also declare GoogleTest and JSON
# parser instantiations whose single copies qm_test_instances holds
# (cmake/pch/CMakeLists.txt).
set(QM_PCH_DIR "${PROJECT_SOURCE_DIR}/cmake/pch")

function(qm_pch_holder name header options)
  set(stub "${CMAKE_BINARY_DIR}/${name}.cc")
  file(CONFIGURE OUTPUT "${stub}" CONTENT "// Holds a precompiled header set.\n")
  add_library(${name} OBJECT "${stub}")
  target_compile_options(${name} PRIVATE ${${options}})
  target_link_libraries(${name} PRIVATE ${ARGN})
  # Named from the checkout's top folder, not by absolute path: the generated
  # header then reads the same in every clone, and so does its cache key.
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_precompile_headers(${name} PRIVATE "\"cmake/pch/${header}\"")
endfunction()

# The test programs' own files compiled and linked by clang (QM_TEST_CXX;
# scripts/test-build-env names the fuzz check's clang++), the libraries
# under test by g++. Without optimisation clang compiled a test batch in
# half the time g++ took and a third of its memory (the projections' tests
# 48 s against 100 s, 1.1 against 3.1 GB), and the test programs' files were
# half the cold build's compile time. The libraries, the code that ships,
# keep g++ and every warning and sanitizer of theirs; the test files get
# clang's warnings, as the fuzz targets' files do. A test program is linked
# by clang with clang's sanitizer runtimes, which answer the checks g++
# compiled into the libraries as the fuzz programs' do (cmake/fuzz.cmake).
# An inline or template function of a library header that a test file also
# compiles may come from either copy, as with the test files' own flags
# (cmake/qm.cmake).
set(QM_TEST_CXX "" CACHE STRING
    "clang++ that compiles and links the test programs of a g++ build (empty: the build's own compiler)")
set(QM_TEST_LAUNCHER "")
if(QM_TEST_CXX AND QM_TESTS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "QM_TEST_CXX is for a g++ build")
  endif()
  find_program(QM_TEST_CXX_PATH NAMES "${QM_TEST_CXX}" NO_CACHE)
  if(QM_TEST_CXX_PATH)
    set(QM_TEST_LAUNCHER "${CMAKE_BINARY_DIR}/test_cxx")
    qm_clang_launcher("${QM_TEST_LAUNCHER}" "${QM_TEST_CXX_PATH}")
  else()
    message(WARNING "QM_TEST_CXX: ${QM_TEST_CXX} not found; g++ builds the test programs")
  endif()
endif()

if(QM_PCH)
  # A precompiled header is used only with the flags it was made with: the
  # test sets take the test programs' options (cmake/qm.cmake).
  qm_pch_holder(qm_pch_lib lib.h QM_WARNINGS)
  if(QM_TESTS AND NOT QM_TEST_LAUNCHER)
    qm_pch_holder(qm_pch_test test.h QM_TEST_OPTIONS GTest::gtest GTest::gmock)
    qm_pch_holder(qm_pch_test_json test_json.h QM_TEST_OPTIONS GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
  endif()
endif()

# qm_use_pch(<target> LIB|TEST|QT_LIB|QT_TEST|TEST_LIB|QT_TEST_LIB)
#
# The QT kinds are the sets of the targets that draw (cmake/qt.cmake).
# Every test program passes here with a TEST kind, so with QM_TEST_CXX this
# is also where it is given to clang, without a header set. The TEST_LIB
# kinds are the test-only libraries and helper programs (the loopback fakes,
# the harnesses, the programs the tests start): never part of what ships, so
# they go to clang with the test programs, and elsewhere take the LIB sets.
# A program linked by g++ must not link one of them.
# A test program gets the JSON set when it links nlohmann-json, which a
# folder's CMakeLists may add after qm_library returns: the choice is made
# once the whole tree is read.
function(qm_use_pch target kind)
  if(kind MATCHES "TEST$")
    target_link_libraries(${target} PRIVATE qm_test_instances)
  endif()
  if(kind MATCHES "TEST")
    if(QM_TEST_LAUNCHER)
      # g++'s precompiled headers are of no use to clang.
      set_target_properties(${target} PROPERTIES
        CXX_COMPILER_LAUNCHER "${QM_TEST_LAUNCHER};${CMAKE_CXX_COMPILER_LAUNCHER}"
        CXX_LINKER_LAUNCHER "${QM_TEST_LAUNCHER}")
      return()
    endif()
    if(kind MATCHES "_LIB$")
      string(REPLACE "TEST_" "" kind "${kind}")
    endif()
  endif()
  if(NOT QM_PCH)
    return()
  endif()
  if(kind STREQUAL "QT_LIB")
    target_precompile_headers(${target} REUSE_FROM qm_pch_qt)
  elseif(kind STREQUAL "QT_TEST")
    target_precompile_headers(${target} REUSE_FROM qm_pch_qt_test)
  elseif(kind STREQUAL "TEST")
    # A deferred call reads variables when it runs: pass the name as text.
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL qm_use_test_pch [[${target}]])")
  else()
    target_precompile_headers(${target} REUSE_FROM qm_pch_lib)
  endif()
endfunction()

function(qm_use_test_pch target)
  get_target_property(libs ${target} LINK_LIBRARIES)
  if("nlohmann_json::nlohmann_json" IN_LIST libs)
    target_precompile_headers(${target} REUSE_FROM qm_pch_test_json)
  else()
    target_precompile_headers(${target} REUSE_FROM qm_pch_test)
  endif()
endfunction()

# qm_use_unity(<target> [TEST])
#
# A library's or test program's files compile together in batches. A
# library's batch takes files in order until the next would bring it past
# QM_UNITY_BATCH_BYTES of source or QM_UNITY_BATCH_SIZE files: a batch's
# compile time follows the amount of code in it far more than the number of
# files, and one long batch holds up a build on two cores at its end. A file
# bigger than the limit compiles alone; a target may set its own limit. In
# the sanitized test build most of each file's time goes to the same inline
# functions and template instances (std::string and the containers, Value,
# futures, GoogleTest's printers and matchers), which a batch compiles once.
# The files of one target therefore must not define the same name at
# namespace scope, anonymous namespaces included: give a helper a name of its
# own, or list the target below.
#
# Test programs (TEST) take their own limits QM_UNITY_TEST_BATCH_BYTES and
# QM_UNITY_TEST_BATCH_SIZE, and their files are dealt into batches of about
# equal size rather than filled one by one. Their files are compiled without
# optimisation, and most of a test batch's time is parsing, instantiating
# and emitting the same library templates again: two batches of the actors'
# tests took 35 and 39 s of user time apart and 51 s as one. The libraries
# of the builds that batch (the test build, the fuzz check) are unoptimised
# too, and their batches were made as large by size: the services library
# compiled in 292 s of user time as 8 batches against 359 s as 11 of the
# earlier 100 KB. Doubling both limits from 220 KB to 440 KB took the tree
# from 176 to 138 batches (the 29 targets it regrouped from 84 to 46) and
# those targets' compile time from 4,303 to 3,425 s, a fifth of theirs and a
# tenth of the cold build's; the largest batch's memory went from 3.1 to
# 3.8 GB (scripts/test-build-env plans 4 GB a job). Where libraries are
# optimised (the fuzz campaign's -O2), a batch's time is mostly its own code
# (two batches of the peer-to-peer worker took 47 and 47 s apart and 89 s as
# one), so the size costs nothing there but the spread of the last compiles
# over the cores.
#
# A batch can hide an include that a file misses and an earlier file of the
# batch brings. The optimised builds (scripts/run, scripts/bench) compile
# every file on its own and catch it; -DQM_UNITY=OFF does the same for the
# test and fuzz builds.
#
# Targets to compile file by file while their files repeat helper names (a
# single file opts out with the source property SKIP_UNITY_BUILD_INCLUSION):
# the screenshot program's scenes each name their own demo data and views
# alike.
set(QM_UNITY_PER_FILE qm_ui_screen_scenes)
function(qm_use_unity target)
  if(NOT QM_UNITY OR target IN_LIST QM_UNITY_PER_FILE)
    return()
  endif()
  set(kind "")
  if("TEST" IN_LIST ARGN)
    set(kind TEST)
  endif()
  # The batches are made once the folder's CMakeLists is read whole, so that
  # a file it opts out after qm_library returns stays out.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL qm_unity_batches [[${target}]] [[${kind}]])")
  # g++ warns when a type from an anonymous namespace of an included file
  # reaches a template instance (a coroutine frame holding a test's lambda),
  # since a header doing that breaks the one-definition rule. In a batch the
  # included files are the sources themselves, each still compiled once.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Our own batches rather than CMake's UNITY_BUILD: CMake's batch files include
# each source by absolute path, so two checkouts in different folders never
# share a cached compile. Ours name each source from the checkout's top
# folder (an include folder of every target), and read the same everywhere.
function(qm_unity_batches target kind)
  get_target_property(sources ${target} SOURCES)
  set(members "")
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cc$")
      continue()
    endif()
    get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${path}")
    if(rel MATCHES "^\\.\\./" OR path MATCHES "^${CMAKE_BINARY_DIR}/")
      continue()
    endif()
    # Like CMake's own batches: a file with flags of its own compiles alone.
    set(alone FALSE)
    foreach(prop IN ITEMS SKIP_UNITY_BUILD_INCLUSION GENERATED COMPILE_OPTIONS
                          COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value "${path}" ${prop})
      if(value)
        set(alone TRUE)
      endif()
    endforeach()
    if(NOT alone)
      list(APPEND members "${rel}")
    endif()
  endforeach()
  list(LENGTH members count)
  if(count LESS 2)
    return()
  endif()
  if(kind STREQUAL "TEST")
    set(size ${QM_UNITY_TEST_BATCH_SIZE})
    if(QM_TEST_LAUNCHER)
      set(limit ${QM_UNITY_CLANG_TEST_BATCH_BYTES})
    else()
      set(limit ${QM_UNITY_TEST_BATCH_BYTES})
    endif()
  else()
    set(size ${QM_UNITY_BATCH_SIZE})
    set(limit ${QM_UNITY_BATCH_BYTES})
  endif()
  if(size LESS_EQUAL 0)
    set(size ${count})
  endif()
  # A folder whose code costs more than most per byte sets a lower limit for
  # its target (target property QM_UNITY_BATCH_BYTES).
  get_target_property(own_limit ${target} QM_UNITY_BATCH_BYTES)
  if(own_limit)
    set(limit ${own_limit})
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_unity")
  set(batches "")
  if(kind STREQUAL "TEST")
    qm_unity_even_batches("${dir}" ${limit} ${size} "${members}" batches)
  else()
    qm_unity_filled_batches("${dir}" ${limit} ${size} "${members}" batches)
  endif()
  foreach(rel IN LISTS members)
    set_source_files_properties("${PROJECT_SOURCE_DIR}/${rel}" PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  target_sources(${target} PRIVATE ${batches})
endfunction()

# Files in order, each batch filled until the next file would pass a limit.
function(qm_unity_filled_batches dir limit size members out)
  set(batch 0)
  set(index 0)
  set(bytes 0)
  set(content "")
  set(batches "")
  foreach(rel IN LISTS members)
    file(SIZE "${PROJECT_SOURCE_DIR}/${rel}" file_bytes)
    math(EXPR with "${bytes} + ${file_bytes}")
    if(index GREATER 0 AND (index EQUAL size OR (limit GREATER 0 AND with GREATER limit)))
      file(CONFIGURE OUTPUT "${dir}/batch_${batch}.cc" CONTENT "${content}")
      list(APPEND batches "${dir}/batch_${batch}.cc")
      math(EXPR batch "${batch} + 1")
      set(index 0)
      set(bytes 0)
      set(content "")
    endif()
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR index "${index} + 1")
    math(EXPR bytes "${bytes} + ${file_bytes}")
  endforeach()
  if(index GREATER 0)
    file(CONFIGURE OUTPUT "${dir}/batch_${batch}.cc" CONTENT "${content}")
    list(APPEND batches "${dir}/batch_${batch}.cc")
  endif()
  set(${out} "${batches}" PARENT_SCOPE)
endfunction()

# Files in order, dealt into as few batches as the limits allow, of about
# equal size: a file goes to the batch its middle byte falls in when the
# target's source is cut into equal parts. A file bigger than the limit
# compiles alone. A file added or grown moves every cut a little, so the
# program's batches may all compile again (filling one by one does the same
# to every batch after the new file).
function(qm_unity_even_batches dir limit size members out)
  set(total 0)
  set(count 0)
  set(rest "")
  set(batches "")
  set(batch 0)
  foreach(rel IN LISTS members)
    file(SIZE "${PROJECT_SOURCE_DIR}/${rel}" file_bytes)
    if(limit GREATER 0 AND file_bytes GREATER limit)
      file(CONFIGURE OUTPUT "${dir}/batch_${batch}.cc" CONTENT "#include \"${rel}\"\n")
      list(APPEND batches "${dir}/batch_${batch}.cc")
      math(EXPR batch "${batch} + 1")
    else()
      list(APPEND rest "${rel}")
      math(EXPR total "${total} + ${file_bytes}")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count GREATER 0)
    set(parts 1)
    if(limit GREATER 0)
      math(EXPR parts "(${total} + ${limit} - 1) / ${limit}")
    endif()
    math(EXPR by_count "(${count} + ${size} - 1) / ${size}")
    if(by_count GREATER parts)
      set(parts ${by_count})
    endif()
    if(parts LESS 1)
      set(parts 1)
    endif()
    set(seen 0)
    set(current -1)
    set(content "")
    foreach(rel IN LISTS rest)
      file(SIZE "${PROJECT_SOURCE_DIR}/${rel}" file_bytes)
      # Part of the file's middle byte: (seen + bytes / 2) * parts / total.
      math(EXPR part "((2 * ${seen} + ${file_bytes}) * ${parts}) / (2 * ${total} + 1)")
      if(NOT part EQUAL current AND NOT content STREQUAL "")
        file(CONFIGURE OUTPUT "${dir}/batch_${batch}.cc" CONTENT "${content}")
        list(APPEND batches "${dir}/batch_${batch}.cc")
        math(EXPR batch "${batch} + 1")
        set(content "")
      endif()
      set(current ${part})
      string(APPEND content "#include \"${rel}\"\n")
      math(EXPR seen "${seen} + ${file_bytes}")
    endforeach()
    if(NOT content STREQUAL "")
      file(CONFIGURE OUTPUT "${dir}/batch_${batch}.cc" CONTENT "${content}")
      list(APPEND batches "${dir}/batch_${batch}.cc")
    endif()
  endif()
  set(${out} "${batches}" PARENT_SCOPE)
endfunction()
