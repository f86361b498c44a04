#include "wallet/model/plugin_registry.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/log/stack_trace.h"
#include "wallet/model/loop_local.h"

namespace qm::wallet {

namespace {

Logger& log() { return Logger::get("PluginRegistry"); }

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

void warnFailure(const std::string& message) {
  const std::string error = errorText(std::current_exception());
  log().warning(message + error, error, currentStackTrace());
}

}  // namespace

PluginRegistry& PluginRegistry::instance() { return loopLocal<PluginRegistry>(); }

void PluginRegistry::registerPlugin(std::shared_ptr<ScriptPlugin> plugin) {
  if (!plugin) throw ArgumentError("plugin", "must not be null", std::nullopt);
  std::string id = plugin->pluginId();
  if (isRegistered(id)) {
    throw StateError("Plugin " + quoted(id) +
                     " is already registered. Unregister it first if you need to replace it.");
  }
  plugins_.emplace_back(std::move(id), std::move(plugin));
}

void PluginRegistry::unregister(std::string_view pluginId) {
  std::erase_if(plugins_, [&](const auto& entry) { return entry.first == pluginId; });
}

bool PluginRegistry::isRegistered(std::string_view pluginId) const { return plugin(pluginId) != nullptr; }

std::shared_ptr<ScriptPlugin> PluginRegistry::plugin(std::string_view pluginId) const {
  for (const auto& [id, plugin] : plugins_) {
    if (id == pluginId) return plugin;
  }
  return nullptr;
}

std::optional<std::pair<std::string, std::string>> PluginRegistry::identifyScript(const bsv::Script& script) const {
  // A copy: a plugin may (un)register plugins while it is asked.
  const auto plugins = plugins_;
  for (const auto& [id, plugin] : plugins) {
    try {
      if (auto type = plugin->identifyScript(script)) return std::make_pair(id, std::move(*type));
    } catch (...) {
      warnFailure("Plugin " + quoted(id) +
                  " threw while identifying a script; skipping it and trying the other plugins: ");
    }
  }
  return std::nullopt;
}

std::optional<Value> PluginRegistry::extractMetadata(std::string_view pluginId, const bsv::Script& script) const {
  auto found = plugin(pluginId);
  if (!found) return std::nullopt;
  try {
    return found->extractMetadata(script);
  } catch (...) {
    warnFailure("Plugin " + quoted(pluginId) +
                " threw while extracting the metadata of a script; the script stays attributed to it with no "
                "metadata: ");
    return std::nullopt;
  }
}

std::shared_ptr<const LockingScriptBuilder> PluginRegistry::createLockBuilder(const PluginOutputSpec& spec) const {
  auto found = plugin(spec.pluginId());
  if (!found) return nullptr;
  try {
    return found->createLockBuilder(spec);
  } catch (...) {
    warnFailure("Plugin " + quoted(spec.pluginId()) + " threw while building a locking script for " +
                quoted(spec.pluginScriptType()) + ": ");
    return nullptr;
  }
}

}  // namespace qm::wallet
