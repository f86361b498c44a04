#pragma once

// `PluginRegistry`: the script plugins by id, in registration order, through
// which the rest of the wallet reaches them.
//
// There is one registry per event loop (`instance()`), created empty on
// first use there: the wallet worker registers its plugins on its own loop,
// and a plugin registered on one loop is never seen on another. All calls
// are loop-thread only.
//
// A plugin that throws never fails identification, metadata extraction or
// lock building as a whole: it is logged (logger "PluginRegistry", WARNING,
// with the error and a stack trace) and treated as not answering. Only
// `registerPlugin` throws.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bitcoin/script.h"
#include "platform/value/value.h"
#include "wallet/model/invoice_output_spec.h"
#include "wallet/model/script_plugin.h"

namespace qm::wallet {

class PluginRegistry {
 public:
  // The registry of the calling thread's event loop. StateError "No event
  // loop on this thread" without one.
  static PluginRegistry& instance();

  // Adds the plugin under its id. StateError 'Plugin "<id>" is already
  // registered. Unregister it first if you need to replace it.' for an id
  // already taken (the registry is unchanged).
  void registerPlugin(std::shared_ptr<ScriptPlugin> plugin);
  // Removes the plugin of that id; an unknown id does nothing.
  void unregister(std::string_view pluginId);
  bool isRegistered(std::string_view pluginId) const;
  // The plugin of that id, or null.
  std::shared_ptr<ScriptPlugin> plugin(std::string_view pluginId) const;

  // (plugin id, the plugin's script type) of the first plugin, in
  // registration order, that recognises the script; none when none does.
  std::optional<std::pair<std::string, std::string>> identifyScript(const bsv::Script& script) const;
  // The metadata from the plugin of that id; none when the id is unknown
  // (nothing logged) or the plugin fails.
  std::optional<Value> extractMetadata(std::string_view pluginId, const bsv::Script& script) const;
  // The locking-script builder from the plugin that `spec` names; null
  // when the id is unknown, the plugin has nothing to lock or it fails.
  std::shared_ptr<const LockingScriptBuilder> createLockBuilder(const PluginOutputSpec& spec) const;

 private:
  std::vector<std::pair<std::string, std::shared_ptr<ScriptPlugin>>> plugins_;
};

}  // namespace qm::wallet
