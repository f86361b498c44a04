# The build refuses a HODLocker tail file that is missing or not the pinned
# bytes, naming the file, and takes the shipped one: each case is a copy of
# the shipped file (changed or not) run through cmake/hodlocker_tail.cmake and
# the generated source compiled for syntax only.
#
# cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch folder> -DCXX=<compiler> -P this file
cmake_minimum_required(VERSION 3.25)

set(shipped "${SOURCE_DIR}/resources/hodlocker/tail.hex")
file(READ "${shipped}" text)
string(REGEX REPLACE "[ \t\r\n]" "" hex "${text}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# The shipped hex with one byte changed (its first, OP_NOP, made OP_1).
string(SUBSTRING "${hex}" 2 -1 rest)
set(oneByteChanged "51${rest}")
string(SUBSTRING "${hex}" 0 1612 shorter)

# name | what the file holds ("" for no file) | where it must fail
# ("configure", "compile" or "nowhere")
set(cases
    "shipped|${text}|nowhere"
    "reflowed|${hex}|nowhere"
    "missing||configure"
    "one byte short|${shorter}|configure"
    "not hex|${rest}zz|configure"
    "odd length|${hex}0|configure"
    "one byte changed|${oneByteChanged}|compile")

set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 content)
  list(GET fields 2 expected)
  math(EXPR index "${index} + 1")
  set(tail "${WORK_DIR}/case${index}/tail.hex")
  set(source "${WORK_DIR}/case${index}/hodlocker_tail_data.cc")
  if(NOT name STREQUAL "missing")
    file(WRITE "${tail}" "${content}")
  endif()

  set(failedAt "nowhere")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DTAIL=${tail}" "-DOUTPUT=${source}"
                          -P "${SOURCE_DIR}/cmake/hodlocker_tail.cmake"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    set(failedAt "configure")
  else()
    execute_process(COMMAND "${CXX}" -std=c++20 -fsyntax-only "-I${SOURCE_DIR}" "${source}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
      set(failedAt "compile")
    endif()
  endif()

  if(NOT failedAt STREQUAL expected)
    string(APPEND failures "\n${name}: failed at ${failedAt}, expected ${expected}\n${out}${err}")
  elseif(NOT expected STREQUAL "nowhere")
    string(FIND "${out}${err}" "${tail}" named)
    if(named EQUAL -1)
      string(APPEND failures "\n${name}: the failure does not name ${tail}:\n${out}${err}")
    endif()
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "The tail file checks went wrong:${failures}")
endif()
message(STATUS "${index} tail files checked")
