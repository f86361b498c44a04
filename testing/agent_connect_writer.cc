// Writes what the agent connection dialog hands the owner, for the Node tests
// of testing/agent_clients:
//   agent_connect_writer bundle <file> <endpoint> <version>   the bundle file
//   agent_connect_writer recipe <id> <endpoint> <token>       a recipe's text
// on standard output for a recipe. Exit status 2 for wrong arguments.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "app/agent/agent_connect_recipe.h"
#include "app/agent/mcpb_bundle.h"
#include "platform/log/errors.h"

int main(int argc, char** argv) {
  using namespace qm::app::agent;
  if (argc != 5) {
    std::cerr << "usage: agent_connect_writer bundle <file> <endpoint> <version> | recipe <id> <endpoint> <token>\n";
    return 2;
  }
  const std::string what = argv[1];
  try {
    if (what == "bundle") {
      const auto bytes = McpbBundle::build(argv[3], argv[4]);
      std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      out.close();
      if (!out) {
        std::cerr << "agent_connect_writer: cannot write " << argv[2] << "\n";
        return 1;
      }
      return 0;
    }
    if (what == "recipe") {
      for (const auto& recipe : AgentConnectRecipe::all()) {
        if (recipe.id != argv[2]) continue;
        std::cout << recipe.snippet(argv[3], argv[4]);
        return 0;
      }
      std::cerr << "agent_connect_writer: no recipe " << argv[2] << "\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << "agent_connect_writer: " << qm::errorText(e) << "\n";
    return 1;
  }
  std::cerr << "agent_connect_writer: unknown command " << what << "\n";
  return 2;
}
