# qm_fuzz_targets(<library> <fuzz sources>...)
#
# Called by qm_library for a folder's *_fuzz.cc files. Each file
# <folder>/<topic>_fuzz.cc defines LLVMFuzzerTestOneInput and has a small seed
# corpus in <folder>/fuzz_seeds/<topic>/.
#
# -DQM_FUZZ=ON (clang only, see scripts/fuzz): every file becomes a libFuzzer
# program <topic>_fuzz, built with -fsanitize=fuzzer,address,undefined over a
# tree whose libraries carry the same sanitizers and coverage.
#
# Otherwise, with the tests on: the folder's fuzz sources are linked into one
# replay program <library>_fuzz_seeds, whose entry points are renamed so they
# can live side by side, and each target's seed corpus runs once as the CTest
# test fuzz_seeds.<topic>. That needs no clang and runs under the build's own
# sanitizers, so a seed that ever crashed a parser keeps being checked. The
# replay runs in a child over a temporary folder the program removes however
# the child ends; a replay that passes but leaves files there fails.

option(QM_FUZZ "Build the libFuzzer targets (clang only)" OFF)

set(QM_FUZZ_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}")

if(QM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QM_FUZZ needs clang; use scripts/fuzz, which installs and picks it")
  endif()
  if(QM_SANITIZE)
    message(FATAL_ERROR "QM_FUZZ brings its own sanitizers; configure it without QM_SANITIZE")
  endif()
  # Coverage for the fuzzer and both sanitizers in every file of every
  # library, coroutines included, so a fault deep in a dependency of a parser
  # is caught where it happens.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  set_property(GLOBAL PROPERTY QM_FUZZ_TARGET_LIST "")

  # Finishing touches once every folder is configured (see below).
  cmake_language(DEFER CALL _qm_fuzz_finish)
endif()

function(qm_fuzz_targets name)
  set(sources ${ARGN})
  if(QM_FUZZ)
    foreach(src IN LISTS sources)
      _qm_fuzz_topic("${src}" topic seeds)
      add_executable(${topic}_fuzz "${src}")
      target_compile_options(${topic}_fuzz PRIVATE ${QM_WARNINGS})
      target_link_libraries(${topic}_fuzz PRIVATE ${name})
      target_link_options(${topic}_fuzz PRIVATE -fsanitize=fuzzer)
      set_property(GLOBAL APPEND PROPERTY QM_FUZZ_TARGET_LIST "${topic}_fuzz|${seeds}")
    endforeach()
    return()
  endif()

  if(NOT QM_TESTS)
    return()
  endif()

  set(declarations "")
  set(entries "")
  set(topics "")
  foreach(src IN LISTS sources)
    _qm_fuzz_topic("${src}" topic seeds)
    set(entry "qm_fuzz_entry_${topic}")
    # Each file keeps the libFuzzer entry name in its source; here it is
    # renamed so that one program can hold a whole folder's targets.
    set_source_files_properties("${src}" PROPERTIES
      COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=${entry}"
      SKIP_UNITY_BUILD_INCLUSION ON)
    string(APPEND declarations
      "extern \"C\" int ${entry}(const std::uint8_t* data, std::size_t size);\n")
    string(APPEND entries "    {\"${topic}\", &${entry}},\n")
    list(APPEND topics "${topic}|${seeds}")
  endforeach()

  set(driver "${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzz_seeds_main.cc")
  set(QM_FUZZ_DECLARATIONS "${declarations}")
  set(QM_FUZZ_ENTRIES "${entries}")
  configure_file("${QM_FUZZ_SOURCE_DIR}/fuzz_seeds_main.cc.in" "${driver}" @ONLY)

  add_executable(${name}_fuzz_seeds ${sources} "${driver}")
  set_target_properties(${name}_fuzz_seeds PROPERTIES UNITY_BUILD OFF)
  # The libraries' precompiled standard headers serve the seed programs too:
  # the entry's name, defined per file, appears in none of them.
  target_compile_options(${name}_fuzz_seeds PRIVATE ${QM_WARNINGS})
  target_link_libraries(${name}_fuzz_seeds PRIVATE ${name})
  qm_use_pch(${name}_fuzz_seeds LIB)
  foreach(pair IN LISTS topics)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 topic)
    list(GET pair 1 seeds)
    add_test(NAME fuzz_seeds.${topic} COMMAND ${name}_fuzz_seeds ${topic} "${seeds}")
    set_tests_properties(fuzz_seeds.${topic} PROPERTIES TIMEOUT 120 LABELS fuzz_seeds)
  endforeach()
endfunction()

# <folder>/<topic>_fuzz.cc -> topic, <folder>/fuzz_seeds/<topic>. Topics are
# program and test names, so they must be unique across folders.
function(_qm_fuzz_topic src out_topic out_seeds)
  get_filename_component(file "${src}" NAME)
  get_filename_component(dir "${src}" DIRECTORY)
  string(REGEX REPLACE "_fuzz\\.cc$" "" topic "${file}")
  get_property(seen GLOBAL PROPERTY QM_FUZZ_TOPICS)
  if(topic IN_LIST seen)
    message(FATAL_ERROR "${src}: another folder already has a fuzz target named '${topic}'")
  endif()
  set_property(GLOBAL APPEND PROPERTY QM_FUZZ_TOPICS "${topic}")
  if(NOT IS_DIRECTORY "${dir}/fuzz_seeds/${topic}")
    message(FATAL_ERROR "${src}: no seed corpus in ${dir}/fuzz_seeds/${topic}")
  endif()
  set(${out_topic} "${topic}" PARENT_SCOPE)
  set(${out_seeds} "${dir}/fuzz_seeds/${topic}" PARENT_SCOPE)
endfunction()

# All build-system targets below `dir`.
function(_qm_fuzz_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _qm_fuzz_collect_targets("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

function(_qm_fuzz_finish)
  _qm_fuzz_collect_targets("${PROJECT_SOURCE_DIR}" targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    # clang's warnings differ from g++'s; the g++ build is the one that keeps
    # the code warning-free, so they never stop a fuzz build.
    target_compile_options(${t} PRIVATE -Wno-error)
  endforeach()

  # The list scripts/fuzz runs from: "<program> <seed folder>" per line.
  get_property(list GLOBAL PROPERTY QM_FUZZ_TARGET_LIST)
  set(lines "")
  set(programs "")
  foreach(pair IN LISTS list)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 target)
    list(GET pair 1 seeds)
    string(APPEND lines "$<TARGET_FILE:${target}> ${seeds}\n")
    list(APPEND programs ${target})
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzz_targets.txt" CONTENT "${lines}")
  add_custom_target(qm_fuzz_all DEPENDS ${programs})
endfunction()
