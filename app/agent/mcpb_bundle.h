#pragma once

// `McpbBundle`: the installable MCP Bundle file ("Quillmoor.mcpb") for a
// desktop agent app: a zip archive of "manifest.json" and the bridge program
// "server/index.js", which the agent app runs with its own Node.js and which
// relays its standard input and output to the agent endpoint.
//
// The bundle holds no access key. The owner saves the file anywhere, so the
// manifest declares the key as a sensitive setting ("user_config" → "token")
// that the agent app asks for when the bundle is installed and keeps in its
// own store; the bridge receives it in its environment. Nothing here stores
// anything or touches the network.

#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"
#include "platform/value/value.h"

namespace qm::app::agent {

class McpbBundle {
 public:
  // The manifest, members in the order the file writes them; `version` is
  // the program's own version text.
  static Value manifest(const std::string& endpoint, const std::string& version);
  // The whole bundle file: "manifest.json" (the manifest written as
  // `AgentConnectRecipe::json` writes, UTF-8) then "server/index.js", both
  // deflated and dated now. ZipWriterError when libzip refuses.
  static crypto::Bytes build(const std::string& endpoint, const std::string& version);
  // The bridge program's bytes, compiled into the program as they are.
  static std::string_view bridgeProgram();
  // The maker's web site the manifest names.
  static std::string_view homepage();
};

}  // namespace qm::app::agent
