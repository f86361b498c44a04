/*
 * Holds the state behind the dialog that connects an agent: which recipe is chosen, whether the
 * key is shown, and the outcome of saving the bundle file. The choice starts from a guess at the
 * agent's name, and each later change of state ends in changed(). Snippets come in two forms, one
 * with the key masked for the screen and one with the full key for copying. download() must have
 * stored a path before open() does anything.
 */
#include "app/ui/agent/model/agent_connect_dialog.h"

#include <cctype>

#include "app/agent/mcpb_bundle.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/file_panels.h"

namespace qm::ui {

namespace agent_connect_dialog_impl {

// The cast to unsigned char is needed because tolower is undefined for negative values, which the
// bytes of non-ASCII text can be where char is signed.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace agent_connect_dialog_impl

AgentConnectDialog::AgentConnectDialog(Deps deps, LifeRef life)
    : deps_(std::move(deps)), life_(std::move(life)), choice_(guess(deps_.agent.name)) {}

AgentConnectDialog::~AgentConnectDialog() = default;

// "Claude Desktop" gives claude-desktop, and a name with just "claude" gives claude-code. Other
// names are matched against the first word of each recipe's name, in list order, so an earlier
// recipe wins when several match.
std::string AgentConnectDialog::guess(std::string_view agentName) {
  const std::string name = agent_connect_dialog_impl::lowerAscii(agentName);
  const bool claude = name.find("claude") != std::string::npos;
  if (claude && name.find("desktop") != std::string::npos) return "claude-desktop";
  if (claude) return "claude-code";
  for (std::string_view id : kListOrder) {
    const auto& r = recipe(id);
    if (!r.name) continue;
    const std::string lowered = agent_connect_dialog_impl::lowerAscii(*r.name);
    // When the name has no space, find returns npos and substr keeps the whole name.
    const std::string word = lowered.substr(0, lowered.find(' '));
    if (!word.empty() && name.find(word) != std::string::npos) return std::string(id);
  }
  return "any";
}

// An id that is not in the list falls back to the general recipe, so callers always get a usable
// reference.
const app::agent::AgentConnectRecipe& AgentConnectDialog::recipe(std::string_view id) {
  for (const auto& r : app::agent::AgentConnectRecipe::all()) {
    if (r.id == id) return r;
  }
  return app::agent::AgentConnectRecipe::any();
}

std::string AgentConnectDialog::genericJson(const std::string& endpoint, const std::string& token) {
  return "{\n"
         "  \"mcpServers\": {\n"
         "    \"quillmoor\": {\n"
         "      \"url\": \"" +
         endpoint +
         "\",\n"
         "      \"headers\": { \"Authorization\": \"Bearer " +
         token +
         "\" }\n"
         "    }\n"
         "  }\n"
         "}";
}

std::string AgentConnectDialog::maskToken(const std::string& token) {
  static const std::string dots = "••••••••";
  // Too short to keep eleven characters back: show none of it.
  if (token.size() < 12) return dots;
  // A 20 character token shows its first 7 and last 4. The number of dots is fixed, so it doesn't
  // tell how long the token is.
  return token.substr(0, 7) + dots + token.substr(token.size() - 4);
}

std::string AgentConnectDialog::shownToken() const { return shown_ ? deps_.token : maskToken(deps_.token); }

// Masked whatever the show switch says; the switch acts on the key's own field through
// shownToken().
std::string AgentConnectDialog::shownSnippet(const app::agent::AgentConnectRecipe& r) const {
  return r.snippet(deps_.endpoint, maskToken(deps_.token));
}

std::string AgentConnectDialog::copiedSnippet(const app::agent::AgentConnectRecipe& r) const {
  return r.snippet(deps_.endpoint, deps_.token);
}

l10n::Formats AgentConnectDialog::formats() const { return deps_.formats(); }

void AgentConnectDialog::choose(const std::string& id) {
  // Choosing the current recipe again causes no redraw.
  if (id == choice_) return;
  choice_ = id;
  changed();
}

void AgentConnectDialog::toggleShown() {
  shown_ = !shown_;
  changed();
}

void AgentConnectDialog::copy(const std::string& text, std::optional<std::string> message) {
  if (deps_.clipboard != nullptr) {
    // Decided by the content, not by the caller, so a snippet with the key in it gets the
    // sensitive write just as the bare key does. The empty check matters because find reports an
    // empty string as present in any text.
    if (!deps_.token.empty() && text.find(deps_.token) != std::string::npos) {
      deps_.clipboard->writeSensitive(text);
    } else {
      deps_.clipboard->writeText(text);
    }
  }
  SnackMessage snack;
  snack.text = message ? *message : l10n::AppLocalizations(formats().words()).commonCopied();
  snack.duration = kCopiedDuration;
  deps_.snacks.show(std::move(snack));
}

void AgentConnectDialog::copyKey() {
  copy(deps_.token, l10n::AppLocalizations(formats().words()).agentConnectKeyCopied());
}

Future<void> AgentConnectDialog::download() {
  // Taken before the first wait. After a wait, members may be touched only once this says the
  // dialog still exists.
  const Alive life = alive();
  error_.reset();
  changed();
  // What the steps after the panel use, held here: the write goes on when
  // the dialog closes while the panel is open.
  const std::function<Future<void>(std::string, crypto::Bytes)> writeFile = deps_.writeFile;
  try {
    const std::string version = deps_.version ? deps_.version() : std::string();
    crypto::Bytes bytes = app::agent::McpbBundle::build(deps_.endpoint, version);
    const l10n::AppLocalizations t(formats().words());
    Future<std::optional<std::string>> asking = deps_.files->saveFile(t.agentConnectSaveDialogTitle(), std::string(kBundleName));
    const std::optional<std::string> path = co_await asking;
    // The owner closed the panel without a path. No member is touched here, so a path saved
    // earlier stays available to open().
    if (!path) co_return;
    Future<void> writing = writeFile(*path, std::move(bytes));
    co_await writing;
    // The file is written by now either way; what is skipped for a closed dialog is showing the
    // result.
    if (!life.alive()) co_return;
    savedPath_ = *path;
    changed();
  } catch (...) {
    if (!life.alive()) co_return;
    const l10n::Catalogue words = formats().words();
    error_ = l10n::errorSentence(words, std::current_exception(), l10n::AppLocalizations(words).failedSaveFile());
    changed();
  }
}

// Works on the path of the last successful save; before one there is nothing to open and the call
// does nothing.
void AgentConnectDialog::open() {
  if (!savedPath_) return;
  // A missing openFile callback counts as a failed opening, so the owner gets the same message in
  // both cases.
  const bool opened = deps_.openFile && deps_.openFile(*savedPath_);
  if (opened) return;
  error_ = l10n::AppLocalizations(formats().words()).agentConnectOpenFailed(kBundleName);
  changed();
}

}  // namespace qm::ui
