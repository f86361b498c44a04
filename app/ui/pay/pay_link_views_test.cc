/*
 * Drives the real payment-link widgets with stubbed dependencies and checks what they show and
 * which callbacks fire. `depsOf` feeds a `PayLinkScreen` with futures that are already complete,
 * the view is built over that model and shown, and `waitUntil` lets the state settle before
 * widgets are looked up by object name. Side effects land in a shared `Record` or in local
 * vectors, so their order can be compared. The details sheet is tested on its own model, including
 * a change of language while it is open.
 */
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/pay/pay_link_view.h"
#include "app/ui/pay/payee_details_sheet.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/testing/wait_until.h"
#include "platform/crypto/bytes.h"
#include "platform/p2p/peer_id.h"

namespace qm::ui {
namespace pay_link_views_test {

using testing::unnamedControls;

l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// Repeating one byte over the whole key gives the same id on every run, and the tests pick
// different fills for their payees.
std::string peerOf(std::uint8_t fill) {
  crypto::Bytes32 key{};
  key.fill(fill);
  return p2p::PeerId::fromEd25519PublicKey(key).toText();
}

const std::string kKey = "02" + std::string(64, 'a');

// Held by `shared_ptr` and captured by value in the callbacks, so the log lives as long as any
// callback that may still write to it.
struct Record {
  std::vector<std::string> done;
};

// `domain` is returned whatever the link says. With `blocking` false the four block and report
// hooks stay as `Deps` constructs them, which is what leaves the view without menu entries.
PayLinkScreen::Deps depsOf(std::shared_ptr<Record> record, bool blocking, app::DomainCheck domain = {}) {
  PayLinkScreen::Deps d;
  d.network = [] { return std::string("main"); };
  d.activeWalletId = [] { return std::string("w1"); };
  d.readWallet = [](std::string) {
    app::WalletInfo wallet;
    wallet.walletId = "w1";
    wallet.name = "Main";
    wallet.availableSats = 5000;
    return makeReadyFuture(std::optional<app::WalletInfo>(wallet));
  };
  d.contactOf = [](std::string) { return makeReadyFuture(std::optional<app::Contact>()); };
  d.fetchProfile = [](std::string) {
    app::ProfileFetchResult result;
    result.status = app::ProfileFetchStatus::notFound;
    return makeReadyFuture(result);
  };
  d.p2pReady = [] { return true; };
  d.checkSignature = [](app::PaymentLink) { return makeReadyFuture(true); };
  d.checkDomain = [domain](std::string, std::string, std::optional<std::string>, std::optional<std::string>) {
    return makeReadyFuture(domain);
  };
  if (blocking) {
    d.blockLabel = [](const std::string&, const std::string& name) { return "Block " + name; };
    d.toggleBlock = [record](const std::string&, const std::string&) { record->done.push_back("block"); };
    d.canReport = [] { return true; };
    d.report = [record](const std::string&, const std::string& name) { record->done.push_back("report " + name); };
  }
  d.formats = english;
  return d;
}

TEST(PayLinkView, MoreMenuAndAvatarWork) {
  auto record = std::make_shared<Record>();
  Lifetime life;
  const std::string peer = peerOf(3);
  // The amount of 1200 is below the stub wallet's 5000 available sats, so the pay button is
  // expected to be enabled.
  auto model = std::make_unique<PayLinkScreen>(
      app::PaymentLink({.network = "main", .peerId = peer, .paymentKey = kKey, .amountSats = 1200}),
      depsOf(record, true), life.ref());
  PayLinkView::Actions actions;
  actions.showDetails = [record] { record->done.push_back("details"); };
  PayLinkView view(std::move(model), english, actions);
  view.resize(480, 800);
  view.show();
  ASSERT_TRUE(testing::waitUntil([&] { return view.model().profileStatus().has_value(); }));
  auto* menu = view.findChild<QMenu*>("payee-more");
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(view.moreButton()->isVisible());
  // An ASSERT, because the next lines index the list and would read past its end if it were
  // shorter.
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->data().toString(), "report");
  EXPECT_EQ(menu->actions()[1]->data().toString(), "block");
  // Triggered in the reverse of menu order: the log should read block, report, details. `done[0]`
  // being "block" therefore shows that the entry's data matches the action it runs.
  menu->actions()[1]->trigger();
  menu->actions()[0]->trigger();
  // `PayeeAvatar` declares no Q_OBJECT, so it is found as a QWidget by object name and then
  // narrowed with `dynamic_cast`.
  auto* avatar = dynamic_cast<PayeeAvatar*>(view.findChild<QWidget*>("payee-avatar"));
  ASSERT_NE(avatar, nullptr);
  QTest::mouseClick(avatar, Qt::LeftButton);
  ASSERT_EQ(record->done.size(), 3u);
  EXPECT_EQ(record->done[0], "block");
  EXPECT_EQ(record->done[2], "details");
  EXPECT_EQ(avatar->toolTip(), "About this payee");
  EXPECT_EQ(view.payButton()->text().toStdString(), "Pay 1,200 sats");
  EXPECT_TRUE(view.payButton()->isEnabled());
  EXPECT_EQ(unnamedControls(&view), std::vector<std::string>{});
}

TEST(PayLinkView, NoMenuWithoutRealEntriesAndKeyOnlyShowsHash) {
  auto record = std::make_shared<Record>();
  Lifetime life;
  // Two links, one with a peer id and one with only a payment key; neither may show the menu
  // button, and the second has "#" as its avatar letter.
  for (bool keyOnly : {false, true}) {
    app::PaymentLink::Fields fields{.network = "main", .paymentKey = kKey};
    if (!keyOnly) fields.peerId = peerOf(4);
    auto model = std::make_unique<PayLinkScreen>(app::PaymentLink(fields), depsOf(record, false), life.ref());
    PayLinkView view(std::move(model), english, {});
    view.resize(480, 800);
    view.show();
    ASSERT_TRUE(testing::waitUntil([&] { return view.model().walletId().has_value(); }));
    EXPECT_FALSE(view.moreButton()->isVisible()) << keyOnly;
    if (keyOnly) {
      EXPECT_EQ(view.avatar()->letter(), "#");
    }
    EXPECT_EQ(unnamedControls(&view), std::vector<std::string>{}) << keyOnly;
  }
}

TEST(PayLinkView, NoticeBodyIsPlainRunsNeverMarkup) {
  auto record = std::make_shared<Record>();
  Lifetime life;
  // The checked name contains tags and an ampersand on purpose: rendered as markup, they would
  // vanish from the text or change its formatting.
  auto model = std::make_unique<PayLinkScreen>(
      app::PaymentLink({.network = "main", .peerId = peerOf(5), .amountSats = 10, .domain = "shop.example"}),
      depsOf(record, false, app::DomainCheck{std::nullopt, "<b>Evil</b> & Co"}), life.ref());
  PayLinkView view(std::move(model), english, {});
  view.resize(480, 800);
  view.show();
  ASSERT_TRUE(testing::waitUntil([&] { return view.findChild<QWidget*>("domain-verified") != nullptr; }));
  auto* body = dynamic_cast<NoticeText*>(view.findChild<QWidget*>("domain-verified")->findChild<QWidget*>("notice-body"));
  ASSERT_NE(body, nullptr);
  // In this text the name starts at 15 and is 16 units long, tags included; after ": " the domain
  // starts at 33 with length 12. The bold ranges must cut out exactly these pieces.
  EXPECT_TRUE(body->text().startsWith("This link pays <b>Evil</b> & Co: shop.example"));
  const auto bold = body->boldRanges();
  ASSERT_GE(bold.size(), 2u);
  EXPECT_EQ(body->text().mid(bold[0].first, bold[0].second), "<b>Evil</b> & Co");
  EXPECT_EQ(body->text().mid(bold[1].first, bold[1].second), "shop.example");
  // At 200 pixels the body wraps onto more lines than at 2000, so its height must follow the
  // width.
  EXPECT_GT(body->heightForWidth(200), body->heightForWidth(2000));
}

TEST(PayeeDetailsSheet, CopyButtonsAndRefresh) {
  Lifetime life;
  // The callbacks capture these locals by reference, so they are declared before the sheet and
  // destroyed after it.
  std::vector<std::string> copied;
  std::vector<std::string> snacks;
  int refreshes = 0;
  PayeeFacts facts;
  facts.name = "Bo";
  facts.peerId = peerOf(6);
  facts.paymentKey = kKey;
  facts.profileStatus = app::ProfileFetchStatus::forbidden;
  facts.network = "main";
  PayeeDetailsSheetModel::Deps deps;
  deps.refresh = [&refreshes] {
    ++refreshes;
    return makeReadyFuture();
  };
  deps.copyToClipboard = [&copied](const std::string& text) { copied.push_back(text); };
  deps.showCopied = [&snacks](const std::string& text) { snacks.push_back(text); };
  PayeeDetailsSheet sheet(std::make_unique<PayeeDetailsSheetModel>(facts, deps, life.ref()), english);
  sheet.resize(440, 700);
  sheet.show();
  ASSERT_EQ(sheet.copyButtons().size(), 2u);
  EXPECT_EQ(sheet.copyButtons()[0]->toolTip(), "Copy");
  // The second button belongs to the payment key; the clipboard must get the full key, not a
  // shortened form.
  sheet.copyButtons()[1]->click();
  EXPECT_EQ(copied, std::vector<std::string>{kKey});
  EXPECT_EQ(snacks, std::vector<std::string>{"Copied"});
  EXPECT_EQ(sheet.factTexts().back().toStdString(), "They have no public profile");
  ASSERT_NE(sheet.refreshButton(), nullptr);
  EXPECT_TRUE(sheet.refreshButton()->isEnabled());
  sheet.refreshButton()->click();
  // Both conditions are needed: the counter rises as soon as `refresh` is called, while
  // `refreshing()` falls only once the model has handled the finished future.
  EXPECT_TRUE(testing::waitUntil([&] { return refreshes == 1 && !sheet.model().refreshing(); }));
  EXPECT_EQ(unnamedControls(&sheet), std::vector<std::string>{});
}

// The payee's details sheet over a payment link follows a change of
// language while open; the payee's name and key stay as they came.
TEST(PayeeDetailsSheet, FollowsAChangeOfLanguageWhileOpen) {
  Lifetime life;
  std::string language = "en";
  PayeeFacts facts;
  facts.name = "Bo";
  facts.peerId = peerOf(6);
  facts.paymentKey = kKey;
  facts.profileStatus = app::ProfileFetchStatus::forbidden;
  PayeeDetailsSheetModel::Deps deps;
  deps.refresh = [] { return makeReadyFuture(); };
  // The formats callback reads `language` by reference at each call, so assigning the variable
  // changes what the sheet gets next time it asks.
  PayeeDetailsSheet sheet(std::make_unique<PayeeDetailsSheetModel>(facts, deps, life.ref()), [&language] {
    return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
  });
  sheet.resize(440, 700);
  sheet.show();
  QApplication::processEvents();
  const testing::LanguageProbe probe(&sheet);
  // Without this check the loop could pass on a sheet that showed no English text to begin with.
  ASSERT_FALSE(probe.englishShown().empty());
  for (const char* next : {"ar", "ja"}) {
    // Must be set before the announcement, or the sheet would redraw with the old language.
    language = next;
    announceLanguageChange(&sheet);
    QApplication::processEvents();
    for (const std::string& left : probe.leftInEnglish(&sheet, *l10n::catalogueNamed(next))) {
      ADD_FAILURE() << next << ": " << left;
    }
    const l10n::AppLocalizations t(*l10n::catalogueNamed(next));
    EXPECT_EQ(sheet.copyButtons().at(0)->toolTip().toStdString(), t.commonCopy()) << next;
    bool keyShown = false;
    for (QPlainTextEdit* value : sheet.findChildren<QPlainTextEdit*>("payee-identifier")) {
      // Several fields may carry this object name, the peer id's among them, so one match is
      // enough.
      keyShown |= value->toPlainText().toStdString() == kKey;
    }
    EXPECT_TRUE(keyShown) << next << ": the key stays";
  }
}

}  // namespace pay_link_views_test
}  // namespace qm::ui
