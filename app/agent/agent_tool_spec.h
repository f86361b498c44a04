#pragma once

// The descriptions of the twelve agent tools that tools/list sends, in their
// order, from one constant table.

#include <span>
#include <string_view>

#include "platform/value/value.h"

namespace qm::app::agent {

struct AgentToolSpec {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  // The JSON-schema object as compact JSON text, keys in the order sent.
  std::string_view inputSchema;
  bool readOnlyHint = false;

  // "name", "title", "description", "inputSchema", "annotations"; the
  // annotations follow from the read-only mark (only "pay" is idempotent
  // without being read-only).
  Value toJson() const;
};

// The twelve, in the order tools/list sends them.
std::span<const AgentToolSpec> agentToolSpecs();

}  // namespace qm::app::agent
