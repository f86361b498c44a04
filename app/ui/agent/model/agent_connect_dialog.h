#pragma once

// `AgentConnectDialog`: the state of the dialog that shows the owner, for one
// agent, how to connect an agent app to the agent endpoint with that agent's
// access key: the kind of agent chosen (guessed from the agent's name at
// first), whether the key is shown in full, the bundle file saved in this
// dialog, and an error line. Nothing is stored: closing the dialog forgets
// it all (a saved file stays where it was written).
//
// The key is shown only masked (its first seven characters, eight "•", its
// last four); the footer's key line alone shows it whole while the owner
// asks to see it (`shownToken`). The snippets, the header value and every
// other text this state hands the view keep the masked form; every copy
// carries the full token. A copy of a text
// that holds the key goes to the clipboard marked sensitive. Use on the
// user-interface loop's thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/agent/agent_connect_recipe.h"
#include "app/agent/agent_records.h"
#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/log/duration.h"

namespace qm::ui {

class Clipboard;
class FilePanels;

class AgentConnectDialog : public app::ListenableService {
 public:
  static constexpr Duration kCopiedDuration = Duration::seconds(2);
  static constexpr std::string_view kBundleName = "Quillmoor.mcpb";
  // The order of the list of kinds of agent.
  static constexpr std::string_view kListOrder[] = {"claude-desktop", "claude-code", "cursor", "vscode",
                                                    "windsurf",       "gemini-cli",  "any"};

  struct Deps {
    // The endpoint address (`AgentAccessService::endpoint`).
    std::string endpoint;
    app::agent::AgentClientRecord agent;
    // The agent's full token.
    std::string token;
    // The program's own version text.
    std::function<std::string()> version;
    // The clipboard port; must outlive the dialog.
    Clipboard* clipboard = nullptr;
    // The save panel; must outlive the dialog.
    FilePanels* files = nullptr;
    // Writes the bytes to the path, replacing a file there; fails with the
    // file system's error.
    std::function<Future<void>(std::string path, crypto::Bytes bytes)> writeFile;
    // Opens a local file with its default program; false when that failed.
    std::function<bool(const std::string& path)> openFile;
    SnackHandle snacks;
    std::function<l10n::Formats()> formats;
  };

  AgentConnectDialog(Deps deps, LifeRef life);
  ~AgentConnectDialog() override;
  AgentConnectDialog(const AgentConnectDialog&) = delete;
  AgentConnectDialog& operator=(const AgentConnectDialog&) = delete;

  // The recipe id for an agent's name: "claude-desktop" for a name holding
  // "desktop" and "claude", "claude-code" for one holding "claude", else
  // the first recipe in list order whose name's first word the name holds,
  // else "any". Case does not matter.
  static std::string guess(std::string_view agentName);
  // The recipe with that id; the generic one for an unknown id.
  static const app::agent::AgentConnectRecipe& recipe(std::string_view id);
  // The generic JSON settings text for agents not listed.
  static std::string genericJson(const std::string& endpoint, const std::string& token);
  // The token's first seven characters, eight "•" and its last four; a
  // token too short for that is all "•".
  static std::string maskToken(const std::string& token);

  const app::agent::AgentClientRecord& agent() const { return deps_.agent; }
  const std::string& endpoint() const { return deps_.endpoint; }
  const std::string& choice() const { return choice_; }
  bool tokenShown() const { return shown_; }
  const std::optional<std::string>& savedPath() const { return savedPath_; }
  const std::optional<std::string>& error() const { return error_; }

  // The footer's key: masked, or whole while shown.
  std::string shownToken() const;
  // A recipe's snippet with the masked key, and with the full token.
  std::string shownSnippet(const app::agent::AgentConnectRecipe& recipe) const;
  std::string copiedSnippet(const app::agent::AgentConnectRecipe& recipe) const;
  std::string shownGenericJson() const { return genericJson(deps_.endpoint, maskToken(deps_.token)); }
  std::string copiedGenericJson() const { return genericJson(deps_.endpoint, deps_.token); }
  std::string shownHeaderValue() const { return "Bearer " + maskToken(deps_.token); }
  std::string copiedHeaderValue() const { return "Bearer " + deps_.token; }
  const std::string& fullToken() const { return deps_.token; }
  // The formats of the language as it is now.
  l10n::Formats formatsNow() const { return deps_.formats(); }

  // Makes `id` the chosen kind of agent.
  void choose(const std::string& id);
  // Shows or masks the key.
  void toggleShown();
  // Puts `text` on the clipboard (marked sensitive when it holds the key)
  // and says so for two seconds, with `message` or "Copied".
  void copy(const std::string& text, std::optional<std::string> message = std::nullopt);
  // Copies the full token with "Key copied".
  void copyKey();
  // Builds the bundle, asks where to save it and writes it there; a
  // cancelled panel changes nothing, a failure sets the error line.
  Future<void> download();
  // Opens the saved bundle with its default program; a failure sets the
  // error line and keeps the saved path.
  void open();

 private:
  l10n::Formats formats() const;
  void changed() { notifyListeners(); }

  // The page's life and this state's own: a wait may end after either.
  struct Alive {
    LifeRef page;
    LifeRef self;
    bool alive() const { return page.alive() && self.alive(); }
  };
  Alive alive() const { return Alive{life_, own_.ref()}; }

  Deps deps_;
  LifeRef life_;
  Lifetime own_;
  std::string choice_;
  bool shown_ = false;
  std::optional<std::string> savedPath_;
  std::optional<std::string> error_;
};

}  // namespace qm::ui
