# qm_hodlocker_tail_source(<tail file> <generated source>)
#
# The HODLocker contract's fixed tail is data the wallet cannot work without
# (every time-locked coin's script ends in it), so a build without the right
# bytes must not exist. At configure time the file must be there and hold
# 807 bytes as hex digits (white space is ignored); the generated source then
# carries the hex and, through a static_assert over a SHA-256 the compiler
# evaluates (wallet/model/hodlocker_tail_digest.h), refuses to compile unless
# the bytes are the pinned ones. Both failures name the file.
#
# Run as a script (cmake -DTAIL=<file> -DOUTPUT=<source> -P this file) it does
# the same outside a project; the build's own test of these checks uses that.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(qm_hodlocker_tail_source tail output)
  set(how "the 807-byte tail of the HODLocker contract, as hex, that resources/hodlocker/README.md describes")
  if(NOT EXISTS "${tail}" OR IS_DIRECTORY "${tail}")
    message(FATAL_ERROR "${tail} is missing: the wallet is built with ${how}")
  endif()
  file(READ "${tail}" hex)
  string(REGEX REPLACE "[ \t\r\n]" "" hex "${hex}")
  if(NOT hex MATCHES "^[0-9a-fA-F]*$")
    message(FATAL_ERROR "${tail} holds other characters than hex digits: the wallet is built with ${how}")
  endif()
  string(LENGTH "${hex}" digits)
  if(NOT digits EQUAL 1614)
    math(EXPR bytes "${digits} / 2")
    message(FATAL_ERROR "${tail} holds ${digits} hex digits (${bytes} bytes), not 1614: the wallet is built with ${how}")
  endif()
  file(CONFIGURE OUTPUT "${output}" CONTENT
"// Generated from @tail@; do not edit.
#include \"wallet/model/hodlocker_tail_digest.h\"

namespace qm::wallet::detail {

inline constexpr char kHodlockerTailHexText[] = \"@hex@\";
static_assert(isPinnedHodlockerTail(kHodlockerTailHexText),
              \"@tail@ is not the HODLocker contract's tail: the SHA-256 of its 807 bytes must be \"
              \"796bff900a8e0777555109d9860f769317ef05cf5ca1416eb955400674bdd272\");

extern const char* const kHodlockerTailHex;
constinit const char* const kHodlockerTailHex = kHodlockerTailHexText;

}  // namespace qm::wallet::detail
" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  qm_hodlocker_tail_source("${TAIL}" "${OUTPUT}")
endif()
