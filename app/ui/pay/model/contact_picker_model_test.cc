/*
 * Tests the contact page's search and its empty and failed loads, using a reader that answers at
 * once from the fixture's list or fails on request. A last test covers the texts a row shows,
 * which come from shared helpers and not from the model.
 */
#include "app/ui/pay/model/contact_picker_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/peer_id_short.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace contact_picker_model_test {

using pay_testing::formatsOf;

app::Contact contactOf(std::string name, std::string peerId, std::optional<std::string> displayName = std::nullopt) {
  app::Contact contact;
  contact.name = std::move(name);
  contact.peerId = std::move(peerId);
  contact.displayName = std::move(displayName);
  return contact;
}

class ContactPickerTest : public ::testing::Test {
 protected:
  ContactPickerTest() : loop(EventLoop::createVirtual()) {}

  // Gives back a model whose load has finished. It also checks that a new model counts as loading
  // before load runs, which the page needs to show its spinner from the start.
  std::unique_ptr<ContactPickerModel> loaded() {
    ContactPickerModel::Deps d;
    d.readContacts = [this]() -> Future<std::vector<app::Contact>> {
      // The failure travels in the future, as a failed read would, and so reaches the model at its
      // co_await.
      if (fails) return makeFailedFuture<std::vector<app::Contact>>(std::make_exception_ptr(StateError("closed")));
      return makeReadyFuture(contacts);
    };
    // Only the lead is recorded, as the tests compare the sentence and not the exception behind
    // it.
    d.showError = [this](const std::exception_ptr&, const std::string& lead) { errors.push_back(lead); };
    d.formats = [] { return formatsOf("en"); };
    auto m = std::make_unique<ContactPickerModel>(std::move(d), life.ref());
    EXPECT_TRUE(m->loading());
    loop->runUntilComplete(m->load());
    return m;
  }

  static std::vector<std::string> names(const std::vector<app::Contact>& list) {
    std::vector<std::string> out;
    for (const app::Contact& c : list) out.push_back(c.name);
    return out;
  }

  const l10n::AppLocalizations t{*l10n::catalogueNamed("en")};
  std::unique_ptr<EventLoop> loop;
  Lifetime life;
  // Each contact has its part: bob matches by name and by peer id yet must be listed once, carol
  // smith has a display name that differs from her name, and Émile has a letter outside ASCII.
  std::vector<app::Contact> contacts = {
      contactOf("bob", "12D3KooWBobBobBobBobBobBobBobBobBobBobBobBobBobBob00"),
      contactOf("carol smith", "12D3KooWCarol", std::string("Dee")),
      contactOf("Émile", "12D3KooWEmile"),
  };
  bool fails = false;
  std::vector<std::string> errors;
};

TEST_F(ContactPickerTest, Searching) {
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> found;
  };
  // Since the query is not trimmed, "carol " matches through the space inside carol smith, while
  // "bob " matches nothing because no space follows that name.
  const Case cases[] = {
      {"empty keeps everyone", "", {"bob", "carol smith", "Émile"}},
      {"capitals find lower case", "BOB", {"bob"}},
      {"accented capitals", "ÉMI", {"Émile"}},
      {"the display name is not searched", "dee", {}},
      {"part of a peer id", "koowcar", {"carol smith"}},
      {"a trailing space", "carol ", {"carol smith"}},
      {"a trailing space matches nothing else", "bob ", {}},
  };
  // One model serves all the cases, so each also shows that nothing of the query before it is left
  // over.
  auto m = loaded();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m->setQuery(c.query);
    EXPECT_EQ(names(m->filtered()), c.found);
    EXPECT_EQ(m->emptyText(), c.found.empty() ? t.contactPickerNoMatch() : "");
  }
}

TEST_F(ContactPickerTest, EmptyAndFailedLoads) {
  contacts.clear();
  auto empty = loaded();
  EXPECT_FALSE(empty->loading());
  EXPECT_EQ(empty->emptyText(), t.contactPickerEmpty());
  EXPECT_TRUE(errors.empty());
  // Affects only loads started from here on, so the failure needs a new model.
  fails = true;
  auto failed = loaded();
  EXPECT_FALSE(failed->loading()) << "no spinner for ever";
  EXPECT_EQ(failed->emptyText(), t.contactPickerEmpty());
  // Exactly one message in the list: the empty load before it reported none.
  EXPECT_EQ(errors, std::vector<std::string>{t.failedOpenContacts()});
}

TEST_F(ContactPickerTest, RowTexts) {
  // The short form keeps 10 characters in front and 6 at the end. An id of 16 characters is just
  // those two parts, so it stays whole.
  EXPECT_EQ(app::shortPeerId(std::string(52, 'x')), std::string(10, 'x') + "…" + std::string(6, 'x'));
  EXPECT_EQ(app::shortPeerId(std::string(16, 'y')), std::string(16, 'y'));
  const l10n::Catalogue words = *l10n::catalogueNamed("en");
  // A row shows the display name where there is one, although the search does not look at it.
  EXPECT_EQ(l10n::contactShownName(words, contacts[1]), "Dee");
  EXPECT_EQ(l10n::contactShownName(words, contacts[0]), "bob");
}

}  // namespace contact_picker_model_test
}  // namespace qm::ui
