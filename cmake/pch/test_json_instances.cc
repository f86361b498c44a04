// The single copy of the JSON parser that test_json.h declares.
#include <nlohmann/json.hpp>

#include <string>

#define QM_EXTERN_TEMPLATE
#include "json_instances.inc"
