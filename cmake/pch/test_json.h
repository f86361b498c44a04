// Precompiled for the test programs that read JSON vector files: the test set
// and nlohmann-json, with its parser for std::string input declared here and
// compiled once in test_json_instances.cc (each test file would otherwise
// compile its own copy, the largest part of such a file).
#include "test.h"

#include <nlohmann/json.hpp>

#include "json_instances.inc"
