#pragma once

// The property checks of the fuzz targets (*_fuzz.cc). A broken property
// aborts, so libFuzzer keeps the input that broke it and the seed replay test
// fails. Expected failures of a parser are caught by the target itself; any
// other exception escapes and ends the run just as visibly.

#include <cstdio>
#include <cstdlib>

#define QM_FUZZ_CHECK(condition)                                                                  \
  do {                                                                                            \
    if (!(condition)) {                                                                           \
      std::fprintf(stderr, "%s:%d: fuzz property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                               \
    }                                                                                             \
  } while (false)
