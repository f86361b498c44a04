#include "app/ui/agent/model/agent_connect_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ui/core/fake_ports.h"
#include "platform/async/event_loop.h"
#include "platform/host/atomic_file.h"

namespace qm::ui {
namespace agent_connect_dialog_test {

// The expected texts below are English, so each dialog gets these formats whatever the machine's
// language.
inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// Long enough to be masked in part: the first seven characters and the last four stay, which gives
// the "qm_agt_••••••••Ty8F" expected below.
const std::string kToken = "qm_agt_7Hq2mZkR9vXc4LpWbN3sTy8F";
const std::string kEndpoint = "http://127.0.0.1:47321/mcp";

// The dialog borrows the clipboard and the panels by pointer, and its callbacks capture the
// fixture, so a dialog must be gone before the fixture is. Holding it in a local of the test body
// ensures that. The backend is declared before the clipboard because the clipboard is built from
// it.
class AgentConnectDialogTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::shared_ptr<FakeClipboardBackend> backend = std::make_shared<FakeClipboardBackend>();
  Clipboard clipboard{backend};
  FakeFilePanels panels;
  std::vector<std::pair<std::string, std::size_t>> written;  // path, size
  // Read when a write or an open happens, not when the dialog is made, so a test may flip either
  // flag on a living dialog.
  bool failWrite = false;
  bool openSucceeds = true;
  std::vector<std::string> opened;
  Lifetime page;

  // The name matters only to tests of the guess; the default one leads to the "claude-desktop"
  // recipe.
  std::unique_ptr<AgentConnectDialog> make(std::string name = "Claude Desktop") {
    AgentConnectDialog::Deps deps;
    deps.endpoint = kEndpoint;
    deps.agent.id = "abcdefghijk";
    deps.agent.name = std::move(name);
    deps.agent.access = app::agent::AgentAccess::pay;
    deps.token = kToken;
    deps.version = [] { return std::string("1.4.2"); };
    deps.clipboard = &clipboard;
    deps.files = &panels;
    // A failure comes back as a failed future, not as a throw from the call, and is not recorded
    // in `written`.
    deps.writeFile = [this](std::string path, crypto::Bytes bytes) -> Future<void> {
      if (failWrite) {
        return makeFailedFuture<void>(
            std::make_exception_ptr(host::FileSystemException("Cannot write " + path, "Permission denied")));
      }
      written.emplace_back(path, bytes.size());
      return makeReadyFuture();
    };
    deps.openFile = [this](const std::string& path) {
      opened.push_back(path);
      return openSucceeds;
    };
    deps.snacks = snacks->handle();
    deps.formats = [] { return english(); };
    return std::make_unique<AgentConnectDialog>(std::move(deps), page.ref());
  }
};

TEST_F(AgentConnectDialogTest, GuessesTheRecipeFromTheAgentsName) {
  struct Case {
    const char* name;
    const char* id;
  };
  // "desktop CLAUDE" shows that neither word order nor case counts. "claude" alone lacks "desktop"
  // and falls to the second rule.
  const Case cases[] = {
      {"Claude Desktop", "claude-desktop"}, {"desktop CLAUDE", "claude-desktop"}, {"claude", "claude-code"},
      {"Claude Code", "claude-code"},       {"My Cursor agent", "cursor"},        {"Gemini agent", "gemini-cli"},
      {"Agent", "any"},                     {"my Windsurf agent", "windsurf"},    {"", "any"},
      // The first word of "VS Code (Copilot)" is "vs": a name must hold
      // those two letters side by side ("canvas" does not).
      {"canvas bot", "any"},                {"devs helper", "vscode"},            {"VS Code", "vscode"},
  };
  for (const Case& c : cases) {
    // The static guess and the first choice of a newly made dialog must agree for each name.
    EXPECT_EQ(AgentConnectDialog::guess(c.name), c.id) << c.name;
    EXPECT_EQ(make(c.name)->choice(), c.id) << c.name;
  }
  EXPECT_EQ(AgentConnectDialog::recipe("cursor").id, "cursor");
  EXPECT_EQ(AgentConnectDialog::recipe("nothing").id, "any");
}

TEST_F(AgentConnectDialogTest, TheKeyIsShownMaskedUntilAsked) {
  auto dialog = make();
  EXPECT_EQ(dialog->shownToken(), "qm_agt_••••••••Ty8F");
  // Five characters are fewer than the eleven that a mask leaves readable, so none of them
  // appears.
  EXPECT_EQ(AgentConnectDialog::maskToken("short"), "••••••••");
  for (const auto& recipe : app::agent::AgentConnectRecipe::all()) {
    // Two checks are needed: the full token must be absent and the masked one present, or a
    // snippet without any header would pass.
    EXPECT_EQ(dialog->shownSnippet(recipe).find(kToken), std::string::npos) << recipe.id;
    EXPECT_NE(dialog->shownSnippet(recipe).find("Bearer qm_agt_••••••••Ty8F"), std::string::npos) << recipe.id;
    EXPECT_NE(dialog->copiedSnippet(recipe).find("Bearer " + kToken), std::string::npos) << recipe.id;
  }
  EXPECT_EQ(dialog->shownGenericJson().find(kToken), std::string::npos);
  EXPECT_EQ(dialog->shownHeaderValue(), "Bearer qm_agt_••••••••Ty8F");
  EXPECT_EQ(dialog->copiedHeaderValue(), "Bearer " + kToken);
  dialog->toggleShown();
  EXPECT_EQ(dialog->shownToken(), kToken);
  // Only the key line shows it whole: the snippets stay masked.
  for (const auto& recipe : app::agent::AgentConnectRecipe::all()) {
    EXPECT_EQ(dialog->shownSnippet(recipe).find(kToken), std::string::npos) << recipe.id;
  }
  EXPECT_EQ(dialog->shownHeaderValue(), "Bearer qm_agt_••••••••Ty8F");
  dialog->toggleShown();
  EXPECT_FALSE(dialog->tokenShown());
}

TEST_F(AgentConnectDialogTest, TheGenericJsonIsItsNineLines) {
  EXPECT_EQ(AgentConnectDialog::genericJson("U", "T"),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"quillmoor\": {\n"
            "      \"url\": \"U\",\n"
            "      \"headers\": { \"Authorization\": \"Bearer T\" }\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST_F(AgentConnectDialogTest, CopiesHoldingTheKeyAreSensitiveAndSaidForTwoSeconds) {
  auto dialog = make();
  // The cursor snippet is copied with the full token, so this first write must be marked secret;
  // the endpoint address copied next holds no key and must not be.
  dialog->copy(dialog->copiedSnippet(AgentConnectDialog::recipe("cursor")));
  ASSERT_NE(snacks->current(), nullptr);
  EXPECT_EQ(snacks->current()->text, "Copied");
  EXPECT_EQ(snacks->current()->duration, Duration::seconds(2));
  dialog->copy(kEndpoint);
  // Empty text is still written and still announced, which is why four writes and four notices are
  // expected.
  dialog->copy("");
  dialog->copyKey();
  ASSERT_EQ(backend->writes.size(), 4u);
  EXPECT_TRUE(backend->writes[0].secret);
  EXPECT_NE(backend->writes[0].text.find(kToken), std::string::npos);
  EXPECT_FALSE(backend->writes[1].secret);
  EXPECT_EQ(backend->writes[2].text, "");
  EXPECT_EQ(backend->text(), kToken);
  EXPECT_TRUE(backend->writes[3].secret);
  std::vector<std::string> texts;
  // Only the first notice is current; the later ones wait behind it, so each is dismissed in turn
  // to read them in order.
  while (snacks->current() != nullptr) {
    texts.push_back(snacks->current()->text);
    snacks->dismiss();
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Copied", "Copied", "Copied", "Key copied"}));
}

TEST_F(AgentConnectDialogTest, DownloadSavesWhereTheOwnerChooses) {
  auto dialog = make();
  Future<void> first = dialog->download();
  // The panel has been asked by the time `download()` returns, without a turn of the loop.
  ASSERT_EQ(panels.requests.size(), 1u);
  EXPECT_EQ(panels.requests[0].title, "Save the Claude Desktop extension");
  EXPECT_EQ(panels.requests[0].proposedName, "Quillmoor.mcpb");
  // Cancelled: nothing changes.
  panels.answer(std::nullopt);
  loop->runUntilComplete(first);
  EXPECT_FALSE(dialog->savedPath());
  EXPECT_FALSE(dialog->error());
  EXPECT_TRUE(written.empty());

  Future<void> second = dialog->download();
  panels.answer(std::string("/home/me/Quillmoor.mcpb"));
  loop->runUntilComplete(second);
  EXPECT_EQ(dialog->savedPath(), std::optional<std::string>("/home/me/Quillmoor.mcpb"));
  ASSERT_EQ(written.size(), 1u);
  // Only a lower bound: it shows that a bundle with content was written, without tying the test to
  // an exact size.
  EXPECT_GT(written[0].second, 1000u);

  // Again after a save: a new file.
  Future<void> third = dialog->download();
  panels.answer(std::string("/home/me/Other.mcpb"));
  loop->runUntilComplete(third);
  EXPECT_EQ(written.size(), 2u);
  EXPECT_EQ(dialog->savedPath(), std::optional<std::string>("/home/me/Other.mcpb"));
}

TEST_F(AgentConnectDialogTest, AFailedWriteSetsTheErrorAndTheNextDownloadClearsIt) {
  auto dialog = make();
  failWrite = true;
  Future<void> saving = dialog->download();
  panels.answer(std::string("/read-only/Quillmoor.mcpb"));
  loop->runUntilComplete(saving);
  EXPECT_EQ(dialog->error(), std::optional<std::string>("The file could not be saved."));
  EXPECT_FALSE(dialog->savedPath());
  failWrite = false;
  Future<void> again = dialog->download();
  // Checked while the panel is still open: starting a download clears the old error, not its
  // outcome. The cancelled answer that follows only lets the future finish.
  EXPECT_FALSE(dialog->error());
  panels.answer(std::nullopt);
  loop->runUntilComplete(again);
}

TEST_F(AgentConnectDialogTest, AFailedOpenKeepsTheSavedPathAndAddsTheErrorLine) {
  auto dialog = make();
  dialog->open();  // nothing saved: nothing to open
  EXPECT_TRUE(opened.empty());
  Future<void> saving = dialog->download();
  panels.answer(std::string("/home/me/Quillmoor.mcpb"));
  loop->runUntilComplete(saving);
  openSucceeds = false;
  dialog->open();
  EXPECT_EQ(opened, (std::vector<std::string>{"/home/me/Quillmoor.mcpb"}));
  EXPECT_EQ(dialog->savedPath(), std::optional<std::string>("/home/me/Quillmoor.mcpb"));
  EXPECT_EQ(dialog->error(),
            std::optional<std::string>("Could not open it. Double-click Quillmoor.mcpb in your file manager instead."));
  // A later success leaves the earlier error in place.
  openSucceeds = true;
  // The path is still saved, so this opens the file again; a successful open does not touch the
  // error line.
  dialog->open();
  EXPECT_TRUE(dialog->error());
}

TEST_F(AgentConnectDialogTest, AnAnswerAfterTheDialogClosedStillWritesButShowsNothing) {
  auto dialog = make();
  Future<void> saving = dialog->download();
  // The page ends and the dialog is destroyed while the panel waits. The owner's answer must still
  // lead to a write, and finishing must not need the destroyed dialog.
  page.end();
  dialog.reset();
  panels.answer(std::string("/home/me/Quillmoor.mcpb"));
  loop->runUntilComplete(saving);
  EXPECT_EQ(written.size(), 1u);
}

}  // namespace agent_connect_dialog_test
}  // namespace qm::ui
