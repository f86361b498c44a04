#include "app/agent/mcpb_bundle.h"

#include "app/agent/agent_connect_recipe.h"
#include "app/agent/agent_tool_spec.h"
#include "app/services/zip_writer.h"

#ifndef QM_AGENT_HOMEPAGE
#define QM_AGENT_HOMEPAGE "https://quillmoor.example"
#endif

namespace qm::app::agent {

namespace detail {
std::string_view embeddedAgentFile(std::string_view name);
}

Value McpbBundle::manifest(const std::string& endpoint, const std::string& version) {
  ValueList tools;
  for (const AgentToolSpec& spec : agentToolSpecs()) {
    tools.push_back(Value::map({{"name", Value(spec.name)}, {"description", Value(spec.description)}}));
  }
  const Value site(homepage());
  return Value::map({
      {"manifest_version", Value("0.3")},
      {"name", Value("quillmoor")},
      {"display_name", Value("Quillmoor")},
      {"version", Value(version)},
      {"description", Value("Lets Claude use your Quillmoor agent wallet (BSV), within the limits you set in Quillmoor.")},
      {"long_description",
       Value("Connects Claude to the Quillmoor app on this computer. Claude can check the agent wallet, ask to be paid and "
             "pay your contacts in BSV. Quillmoor checks every payment against your limits and asks you before larger "
             "ones. Quillmoor must be running with agent access on.")},
      {"author", Value::map({{"name", Value("Quillmoor")}, {"url", site}})},
      {"homepage", site},
      {"server",
       Value::map({{"type", Value("node")},
                   {"entry_point", Value("server/index.js")},
                   {"mcp_config",
                    Value::map({{"command", Value("node")},
                                // Expanded by the agent app, not here.
                                {"args", Value::list({Value("${__dirname}/server/index.js")})},
                                {"env", Value::map({{"QUILLMOOR_URL", Value(endpoint)},
                                                    {"QUILLMOOR_TOKEN", Value("${user_config.token}")}})}})}})},
      {"user_config",
       Value::map({{"token", Value::map({{"type", Value("string")},
                                         {"title", Value("Quillmoor access key")},
                                         {"description",
                                          Value("The agent's access key from Quillmoor › Settings › Agent access.")},
                                         {"sensitive", Value(true)},
                                         {"required", Value(true)}})}})},
      {"tools", Value(std::move(tools))},
      {"compatibility",
       Value::map({{"platforms", Value::list({Value("darwin"), Value("win32"), Value("linux")})},
                   {"runtimes", Value::map({{"node", Value(">=18.0.0")}})}})},
  });
}

crypto::Bytes McpbBundle::build(const std::string& endpoint, const std::string& version) {
  const std::string manifestText = AgentConnectRecipe::json(manifest(endpoint, version));
  const std::string_view program = bridgeProgram();
  ZipWriter writer;
  writer.addBytes("manifest.json",
                  crypto::ByteView(reinterpret_cast<const std::uint8_t*>(manifestText.data()), manifestText.size()));
  writer.addBytes("server/index.js", crypto::ByteView(reinterpret_cast<const std::uint8_t*>(program.data()), program.size()));
  return writer.finish();
}

std::string_view McpbBundle::bridgeProgram() { return detail::embeddedAgentFile("server/index.js"); }

std::string_view McpbBundle::homepage() { return QM_AGENT_HOMEPAGE; }

}  // namespace qm::app::agent
