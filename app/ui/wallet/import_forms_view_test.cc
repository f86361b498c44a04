/*
 * Drives the import form views, and one view of derivation paths, with real models over fake
 * ports. The tests click and type as a person would, then check the model and the widgets against
 * each other; results that arrive later are awaited with waitUntil. FormViewRig supplies the
 * fakes, and its confirm and run both give false, so no test here imports a wallet. The models
 * reach back into the rig, so it is declared first and outlives the view.
 */
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/network_state_test_support.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/testing/directions.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/wallet/explore_derivation_paths_view.h"
#include "app/ui/wallet/import_form_parts.h"
#include "app/ui/wallet/import_form_views.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/keys.h"
#include "platform/host/in_memory_secure_storage.h"

namespace qm::ui {
namespace {

using testing::unnamedControls;
using testing::waitUntil;

l10n::Formats importEnglish() {
  return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
}

struct FormViewRig {
  // confirm keeps `this`, so the rig must stay in place and outlive every model made from these
  // deps.
  ImportFormDeps deps() {
    ImportFormDeps d;
    d.networkName = "main";
    // Records what would be asked and answers false, so a test can see from `dialogs` whether a
    // submit got as far as the question.
    d.confirm = [this](ImportConfirmation dialog) {
      dialogs.push_back(dialog);
      return makeReadyFuture(false);
    };
    d.run = [](WalletImportRequest) { return makeReadyFuture(false); };
    d.clipboard = clipboard;
    d.snacks = snacks->handle();
    d.formats = importEnglish;
    return d;
  }
  Lifetime life;
  // Shared with clipboard: a test puts text into backend, and the form's paste reads it through
  // clipboard.
  std::shared_ptr<FakeClipboardBackend> backend = std::make_shared<FakeClipboardBackend>();
  std::shared_ptr<Clipboard> clipboard = std::make_shared<Clipboard>(backend);
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::vector<ImportConfirmation> dialogs;
};

// A banner stand-in: the factory is the sheet owner's.
ImportBannerFactory bannerStandIn(std::vector<std::string>* seen) {
  // Each banner made leaves one entry, so `seen` tells how often the card was made as well as what
  // it said. The label holds the detail alone. The vector is kept by pointer and must outlive the
  // view.
  return [seen](const std::string& network, const std::string& detail) -> QWidget* {
    seen->push_back(network + ": " + detail);
    return new QLabel(QString::fromStdString(detail));
  };
}

// The phrase has two edits, a password line and a multi-line one, and the eye swaps them; the same
// text has to survive each swap and reach the model from either.
TEST(ImportMnemonicView, EyeSwapsTheFieldsKeepingTheText) {
  FormViewRig r;
  std::vector<std::string> banners;
  ImportMnemonicView view(std::make_unique<ImportMnemonicModel>(r.deps(), r.life.ref()), bannerStandIn(&banners),
                          importEnglish);
  view.resize(700, 1200);
  // A child counts as visible only once its window is shown, so the isVisible checks need this.
  view.show();
  // Just one entry: the first render did not make the card a second time.
  EXPECT_EQ(banners, std::vector<std::string>{"main: The phrase is scanned for Mainnet history."});
  SecretTextField* phrase = view.phraseField();
  EXPECT_TRUE(phrase->lineEdit()->isVisible());
  EXPECT_EQ(phrase->lineEdit()->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(phrase->plainEdit()->isVisible());
  QTest::keyClicks(phrase->lineEdit(), "legal winner");
  EXPECT_EQ(view.model().phrase(), "legal winner");
  phrase->eyeButton()->click();
  EXPECT_TRUE(view.model().phraseShown());
  EXPECT_FALSE(phrase->lineEdit()->isVisible());
  EXPECT_TRUE(phrase->plainEdit()->isVisible());
  EXPECT_EQ(phrase->plainEdit()->toPlainText(), "legal winner");
  // Without this the keys would go in wherever the cursor stands, which need not be the end.
  phrase->plainEdit()->moveCursor(QTextCursor::End);
  QTest::keyClicks(phrase->plainEdit(), " thank");
  EXPECT_EQ(view.model().phrase(), "legal winner thank");
  phrase->eyeButton()->click();
  EXPECT_TRUE(phrase->lineEdit()->isVisible());
  EXPECT_EQ(phrase->lineEdit()->text(), "legal winner thank");
  // The pass phrase is one line whose echo changes.
  view.passphraseField()->eyeButton()->click();
  EXPECT_EQ(view.passphraseField()->lineEdit()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(view.passphraseField()->plainEdit(), nullptr);
  // gtest evaluates the message only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(unnamedControls(&view).empty()) << unnamedControls(&view).front();
}

TEST(ImportMnemonicView, PasteValidatesAndTheSchemeShowsThePath) {
  FormViewRig r;
  ImportMnemonicView view(std::make_unique<ImportMnemonicModel>(r.deps(), r.life.ref()), nullptr, importEnglish);
  view.resize(700, 1200);
  view.show();
  EXPECT_FALSE(view.pathRow()->isVisible());
  r.backend->setText("  two words ", false);
  view.phraseField()->pasteButton()->click();
  ASSERT_TRUE(waitUntil([&] { return view.model().phraseError().has_value(); }));
  // The phrase stays as pasted, outer spaces included, whereas the WIF form trims its key.
  EXPECT_EQ(view.phraseField()->lineEdit()->text(), "  two words ");
  // No name was typed, yet its error is out too: a paste has the name checked along with the
  // phrase.
  EXPECT_EQ(*view.model().nameError(), "Please enter a wallet name");
  // Buttons stand in the order of the model's scheme rows; index 3 is the custom path.
  view.schemeButton(3)->click();
  EXPECT_EQ(view.model().scheme(), app::MnemonicDerivationScheme::custom);
  EXPECT_TRUE(view.pathRow()->isVisible());
  EXPECT_EQ(view.pathField()->text(), "m/44'/236'/0'");
  // The slider: 8 steps from 10 to 50.
  QSlider* slider = view.slider();
  EXPECT_EQ(slider->minimum(), 0);
  EXPECT_EQ(slider->maximum(), 8);
  // Position 2 is the starting gap of 10 + 2 * 5 = 20.
  EXPECT_EQ(slider->value(), 2);
  slider->setValue(8);
  EXPECT_EQ(view.model().gapLimit(), 50);
  slider->setValue(0);
  EXPECT_EQ(view.model().gapLimit(), 10);
  EXPECT_TRUE(unnamedControls(&view).empty()) << unnamedControls(&view).front();
}

// The "How this works" card names the chosen scheme's paths, and follows a
// typed account path.
TEST(ImportMnemonicView, HowItWorksFollowsTheChosenScheme) {
  FormViewRig r;
  ImportMnemonicView view(std::make_unique<ImportMnemonicModel>(r.deps(), r.life.ref()), nullptr, importEnglish);
  view.resize(700, 1200);
  view.show();
  auto* how = view.findChild<QLabel*>(QString::fromLatin1(kInfoCardBody));
  ASSERT_NE(how, nullptr);
  EXPECT_TRUE(how->text().contains("m/0/i, m/1/i and m/2/i")) << how->text().toStdString();
  // `typed` replaces the account path when it is not null; the other cases leave the path field
  // alone.
  struct Case {
    std::size_t button;
    const char* typed;
    const char* paths;
  };
  // One view runs through the cases in turn. The first scheme is chosen from the start, so it
  // comes last here: by then its paths have to return after others were shown.
  const Case cases[] = {
      {1, nullptr, "m/44'/236'/0'/0/i and change addresses at m/44'/236'/0'/1/i"},
      {2, nullptr, "m/44'/0'/0'/0/i and change addresses at m/44'/0'/0'/1/i"},
      {3, "m/44'/145'/1'", "m/44'/145'/1'/0/i and change addresses at m/44'/145'/1'/1/i"},
      {0, nullptr, "m/0/i, m/1/i and m/2/i"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths);
    view.schemeButton(c.button)->click();
    if (c.typed != nullptr) {
      // Selected first, so that typing replaces the default path rather than adding to it.
      view.pathField()->selectAll();
      QTest::keyClicks(view.pathField(), QString::fromUtf8(c.typed));
    }
    // The paths' word joiners aside (the model's tests check them).
    EXPECT_TRUE(QString(how->text()).remove(QChar(0x2060)).contains(QString::fromUtf8(c.paths)))
        << how->text().toStdString();
    // The typed path is part of this text, and plain text keeps it from being read as markup.
    EXPECT_EQ(how->textFormat(), Qt::PlainText);
    // For the other schemes the first scheme's paths must be gone, not merely followed by new
    // ones.
    if (c.button != 0) {
      EXPECT_FALSE(how->text().contains("m/0/i,")) << how->text().toStdString();
    }
  }
}

// Choosing a scheme re-lays nothing above or at the choices: each radio
// button stays where the pointer left it, however far the form was
// scrolled (the custom path's field closing, or a shorter card, shortens
// what is below them), from every choice to every other.
TEST(ImportMnemonicView, ChoosingASchemeMovesNoChoice) {
  struct Case {
    const char* name;
    QSize size;
  };
  const Case cases[] = {{"everything in view", QSize(900, 1600)},
                        {"scrolled to the end", QSize(900, 620)},
                        {"scrolled to the end, narrow", QSize(520, 700)}};
  for (const Case& c : cases) {
    for (std::size_t from = 0; from < 4; ++from) {
      for (std::size_t to = 0; to < 4; ++to) {
        if (from == to) continue;
        SCOPED_TRACE(std::string(c.name) + ", from choice " + std::to_string(from) + " to " + std::to_string(to));
        // A new view for each pair, since the height a form holds grows with what it has shown and
        // would carry over into the next pair.
        FormViewRig r;
        ImportMnemonicView view(std::make_unique<ImportMnemonicModel>(r.deps(), r.life.ref()), nullptr,
                                importEnglish);
        view.resize(c.size);
        view.show();
        view.schemeButton(from)->click();
        QApplication::processEvents();
        // Scrolled as far as it goes, as a person does to reach the
        // choices and the button under them.
        auto* scroller = view.findChild<QScrollArea*>();
        ASSERT_NE(scroller, nullptr);
        scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
        QApplication::processEvents();
        QRadioButton* radio = view.schemeButton(to);
        // Taken in the view's coordinates, so a shift by scrolling counts as well as one by
        // layout.
        const QPoint before = radio->mapTo(&view, QPoint(0, 0));
        // Near the left edge, on the round mark; a click in the middle of a wide button could fall
        // beside its text and do nothing.
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
        QApplication::processEvents();
        // If the click missed, the position would not change either, and the next check would
        // prove nothing.
        ASSERT_TRUE(radio->isChecked());
        EXPECT_EQ(radio->mapTo(&view, QPoint(0, 0)), before);
      }
    }
  }
}

// A scheme's hint stands under its choice's name, 26 in from the choice's
// start, and its text starts there in either direction, also a hint that
// reads left to right.
TEST(ImportMnemonicView, SchemeHintsStandUnderTheirChoicesInEitherDirection) {
  for (const testing::DirectionCase& c : testing::kDirectionCases) {
    testing::ApplicationDirection application(c.application);
    FormViewRig r;
    ImportMnemonicView view(std::make_unique<ImportMnemonicModel>(r.deps(), r.life.ref()), nullptr, importEnglish);
    view.setLayoutDirection(c.window);
    view.resize(700, 1200);
    view.show();
    QApplication::processEvents();
    const bool rtl = c.rightToLeft();
    QRadioButton* radio = view.schemeButton(1);
    QLabel* hint = nullptr;
    // The radio's parent is the box of one scheme, which holds a single hint, so the loop ends
    // with that one.
    for (QLabel* label : radio->parentWidget()->findChildren<QLabel*>(QStringLiteral("schemeHint"))) hint = label;
    ASSERT_NE(hint, nullptr) << c.name;
    const QRect radioBox(radio->mapTo(&view, QPoint(0, 0)), radio->size());
    const QRect hintBox(hint->mapTo(&view, QPoint(0, 0)), hint->size());
    // Measured from the side where reading starts: with the radio's left edge at 30 the hint's has
    // to be at 56, and right to left the right edges are compared.
    EXPECT_EQ(rtl ? radioBox.right() - hintBox.right() : hintBox.left() - radioBox.left(), 26) << c.name;
    const QImage image = hint->grab().toImage();
    const testing::InkSpan ink = testing::inkSpan(image, image.rect(), 0);
    ASSERT_TRUE(ink.found()) << c.name;
    // The label can be wider than its text, so its box says nothing of where the text begins. The
    // drawn pixels do: they have to start within 3 of the edge.
    EXPECT_LE(testing::startGap(ink, image.rect(), rtl), 3) << c.name;
  }
}

TEST(ImportWifView, PasteTrimsAndShowsThePreview) {
  FormViewRig r;
  ImportWifView view(std::make_unique<ImportWifModel>(r.deps(), r.life.ref()), nullptr, importEnglish);
  view.resize(700, 900);
  view.show();
  const auto master = bsv::ExtendedPrivateKey::fromSeed(crypto::Bytes(16, 4), bsv::Network::mainnet);
  const std::string wif = bsv::toWif(master.privateKey(), bsv::Network::mainnet);
  EXPECT_FALSE(view.preview()->isVisible());
  // The space and the line break stand for what a copy often brings along; the field must show the
  // key without them.
  r.backend->setText(" " + wif + "\n", false);
  view.keyField()->pasteButton()->click();
  ASSERT_TRUE(waitUntil([&] { return view.preview()->isVisible(); }));
  EXPECT_EQ(view.keyField()->text().toStdString(), wif);
  EXPECT_EQ(view.preview()->addressLabel()->text().toStdString(),
            bsv::Address::fromPublicKey(master.privateKey().publicKey(), bsv::Network::mainnet).toString());
  view.keyField()->eyeButton()->click();
  EXPECT_EQ(view.keyField()->lineEdit()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(view.keyField()->lineEdit()->text().toStdString(), wif);
  EXPECT_TRUE(unnamedControls(&view).empty()) << unnamedControls(&view).front();
}

// The network card of an open form follows the network: made again where it
// stood, with the sentence of the state now, when that sentence changes.
TEST(ImportWifView, TheNetworkCardFollowsTheNetworkWhileTheFormIsOpen) {
  FormViewRig r;
  ImportFormDeps deps = r.deps();
  // Kept here as well as in the deps, so the test can switch the state while the form is open.
  auto network = std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::answering());
  deps.network = network;
  std::vector<std::string> banners;
  ImportWifView view(std::make_unique<ImportWifModel>(std::move(deps), r.life.ref()), bannerStandIn(&banners),
                     importEnglish);
  view.resize(700, 900);
  view.show();
  const std::string online = "main: The key must be a Mainnet WIF (K…, L… or 5…).";
  const std::string offline =
      online + " The wallet's history is looked up at WhatsOnChain, which does not answer yet, so it cannot be checked "
               "now. The wallet is made now, and its Mainnet history is checked once WhatsOnChain answers.";
  ASSERT_EQ(banners, std::vector<std::string>{online});
  QWidget* first = view.banner();
  // The card's place before the change; a card made again at the end of the column would fail the
  // check below.
  const int place = view.column()->layout()->indexOf(first);
  // No events are processed after this, so the new card has to be there when set returns.
  network->set(app::FixedNetworkState::offline());
  EXPECT_EQ(banners, (std::vector<std::string>{online, offline}));
  ASSERT_NE(view.banner(), nullptr);
  // "main: " is six characters, and the label shows only what follows.
  EXPECT_EQ(static_cast<QLabel*>(view.banner())->text().toStdString(), offline.substr(6));
  EXPECT_EQ(view.column()->layout()->indexOf(view.banner()), place) << "where the card stood";
  network->set(app::FixedNetworkState::answering());
  EXPECT_EQ(banners, (std::vector<std::string>{online, offline, online}));
}

// A form over the rig's fakes, reading the language `formats` gives.
template <class View, class Model>
std::unique_ptr<QWidget> openForm(FormViewRig& r, std::function<l10n::Formats()> formats,
                                  std::vector<std::string>* banners) {
  // Model and view get the same `formats`, so both change language together. The result is a plain
  // QWidget pointer, which lets the three forms share one signature in the table below.
  ImportFormDeps deps = r.deps();
  deps.formats = formats;
  return std::make_unique<View>(std::make_unique<Model>(deps, r.life.ref()), bannerStandIn(banners), formats);
}

Qt::LayoutDirection directionOf(const std::string& language) {
  return language == "ar" ? Qt::RightToLeft : Qt::LeftToRight;
}

// Changed into another language while open (Japanese from English; English
// from Arabic, the direction turning back), each import form shows the texts
// a fresh start in that language shows, its errors, hints and network card
// included, with what was typed, shown and chosen kept where it was.
TEST(ImportFormViews, AChangeOfLanguageWritesEachFormAsAFreshStartWould) {
  const auto master = bsv::ExtendedPrivateKey::fromSeed(crypto::Bytes(16, 4), bsv::Network::mainnet);
  const QString wif = QString::fromStdString(bsv::toWif(master.privateKey(), bsv::Network::mainnet));
  // One row per form. `use` runs on the changed form and on the fresh one alike, so both are in
  // the same state when their texts are compared.
  struct Form {
    const char* name;
    std::function<std::unique_ptr<QWidget>(FormViewRig&, std::function<l10n::Formats()>, std::vector<std::string>*)>
        open;
    // What a person types, shows and chooses in it; then what must stay.
    std::function<void(QWidget&)> use;
    std::function<void(QWidget&)> kept;
  };
  const std::vector<Form> forms = {
      {"phrase",
       openForm<ImportMnemonicView, ImportMnemonicModel>,
       [](QWidget& form) {
         auto& view = static_cast<ImportMnemonicView&>(form);
         QTest::keyClicks(view.nameField(), "ab");
         QTest::keyClicks(view.phraseField()->lineEdit(), "legal winner");
         view.phraseField()->eyeButton()->click();
         view.schemeButton(3)->click();
         view.pathField()->selectAll();
         QTest::keyClicks(view.pathField(), "m/x");
         // Ends in errors, not in a question, and those errors are among the texts compared later.
         view.submitButton()->click();
       },
       [](QWidget& form) {
         auto& view = static_cast<ImportMnemonicView&>(form);
         EXPECT_EQ(view.nameField()->text(), "ab");
         EXPECT_EQ(view.phraseField()->plainEdit()->toPlainText(), "legal winner");
         EXPECT_TRUE(view.phraseField()->plainEdit()->isVisible());
         EXPECT_TRUE(view.schemeButton(3)->isChecked());
         EXPECT_EQ(view.pathField()->text(), "m/x");
       }},
      {"single key",
       openForm<ImportWifView, ImportWifModel>,
       [wif](QWidget& form) {
         auto& view = static_cast<ImportWifView&>(form);
         QTest::keyClicks(view.keyField()->lineEdit(), wif);
         // A failed ASSERT leaves just this lambda; the test goes on after form.use.
         ASSERT_TRUE(waitUntil([&] { return view.preview()->isVisible(); }));
         view.keyField()->eyeButton()->click();
         // The name is still empty, so this brings up its error.
         view.submitButton()->click();
       },
       [wif](QWidget& form) {
         auto& view = static_cast<ImportWifView&>(form);
         EXPECT_EQ(view.keyField()->lineEdit()->text(), wif);
         EXPECT_EQ(view.keyField()->lineEdit()->echoMode(), QLineEdit::Normal);
         EXPECT_TRUE(view.preview()->isVisible());
       }},
      {"extended key",
       openForm<ImportXprivView, ImportXprivModel>,
       [](QWidget& form) {
         auto& view = static_cast<ImportXprivView&>(form);
         QTest::keyClicks(view.nameField(), "Old keys");
         QTest::keyClicks(view.keyField()->lineEdit(), "tprv8Zgx");
         view.slider()->setValue(5);
         view.submitButton()->click();
       },
       [](QWidget& form) {
         auto& view = static_cast<ImportXprivView&>(form);
         EXPECT_EQ(view.nameField()->text(), "Old keys");
         EXPECT_EQ(view.keyField()->text(), "tprv8Zgx");
         EXPECT_EQ(view.model().gapLimit(), 35);
       }},
  };
  for (const Form& form : forms) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"en", "ja"}, {"ar", "en"}}) {
      SCOPED_TRACE(std::string(form.name) + ": " + from + " to " + to);
      FormViewRig r;
      std::string language = from;
      // Takes `language` by reference: assigning to it below changes what the form reads, though
      // the fixed texts are not written anew until the change is announced.
      auto now = [&language] {
        return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
      };
      std::vector<std::string> banners;
      std::unique_ptr<QWidget> changed = form.open(r, now, &banners);
      changed->setLayoutDirection(directionOf(from));
      changed->resize(700, 1400);
      changed->show();
      form.use(*changed);
      QApplication::processEvents();
      const std::multiset<std::string> before = testing::shownTextSet(changed.get());
      language = to;
      changed->setLayoutDirection(directionOf(to));
      announceLanguageChange(changed.get());
      QApplication::processEvents();
      form.kept(*changed);
      EXPECT_TRUE(r.dialogs.empty()) << "nothing was asked";

      // A second rig, so the fresh form shares no clipboard or dialogs with the changed one.
      FormViewRig freshRig;
      std::vector<std::string> freshBanners;
      std::unique_ptr<QWidget> fresh = form.open(
          freshRig, [to] { return l10n::Formats(to, l10n::Locale::parse(to), *l10n::catalogueNamed(to)); },
          &freshBanners);
      fresh->setLayoutDirection(directionOf(to));
      fresh->resize(700, 1400);
      fresh->show();
      form.use(*fresh);
      QApplication::processEvents();
      // Shows that the change of language did alter the texts; two equal sets alone would not
      // tell.
      EXPECT_NE(testing::shownTextSet(changed.get()), before);
      EXPECT_EQ(testing::shownTextSet(changed.get()), testing::shownTextSet(fresh.get()));
      // Only the last entries are compared, since the changed form's list still begins with the
      // card in the old language.
      EXPECT_EQ(banners.back(), freshBanners.back()) << "the network card in the new language";
    }
  }
}

TEST(ImportXprivView, TypingPastTheTriggerJudgesTheKey) {
  FormViewRig r;
  ImportXprivView view(std::make_unique<ImportXprivModel>(r.deps(), r.life.ref()), nullptr, importEnglish);
  view.resize(700, 1100);
  view.show();
  const std::string key = bsv::ExtendedPrivateKey::fromSeed(crypto::Bytes(16, 6), bsv::Network::mainnet).toString();
  // hasFocus is true only in the active window, and the check after Enter depends on it.
  view.activateWindow();
  view.nameField()->setFocus();
  QTest::keyClicks(view.nameField(), "Keys");
  // Enter in the name goes on to the key.
  QTest::keyClick(view.nameField(), Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return view.keyField()->lineEdit()->hasFocus(); }));
  QTest::keyClicks(view.keyField()->lineEdit(), QString::fromStdString(key));
  ASSERT_TRUE(waitUntil([&] { return view.preview()->isVisible(); }));
  EXPECT_EQ(view.model().key(), key);
  view.keyField()->eyeButton()->click();
  EXPECT_TRUE(view.keyField()->plainEdit()->isVisible());
  EXPECT_EQ(view.keyField()->plainEdit()->toPlainText().toStdString(), key);
  view.slider()->setValue(5);
  EXPECT_EQ(view.model().gapLimit(), 35);
  view.submitButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !r.dialogs.empty(); }));
  EXPECT_EQ(r.dialogs[0].details.size(), 1u);
  // The rig's answer was no, and the form has to leave its busy state after it.
  EXPECT_TRUE(waitUntil([&] { return view.submitButton()->isEnabled(); }));
  EXPECT_TRUE(unnamedControls(&view).empty()) << unnamedControls(&view).front();
}

TEST(ExploreDerivationPathsView, TilesSliderAndLint) {
  // The deps hold a plain pointer to this, so it is declared before the view and outlives it.
  host::InMemorySecureStorage keychain;
  const auto master = bsv::ExtendedPrivateKey::fromSeed(crypto::Bytes(16, 8), bsv::Network::testnet);
  // The name ends in the same "w" that the model below is given as its first argument.
  auto stored = keychain.setString("wallet_xpriv_w", host::secretText(master.toString()));
  ASSERT_TRUE(waitUntil([&] { return stored.isCompleted(); }));
  Lifetime life;
  auto snacks = SnackQueue::create();
  ExploreDerivationPathsModel::Deps deps;
  deps.networkName = "test";
  deps.keychain = &keychain;
  deps.snacks = snacks->handle();
  deps.formats = importEnglish;
  auto model = std::make_unique<ExploreDerivationPathsModel>("w", "Main", std::move(deps), life.ref());
  // Taken before the move; it stays good while the view owns the model.
  ExploreDerivationPathsModel* m = model.get();
  ExploreDerivationPathsView view(std::move(model), nullptr, importEnglish);
  view.resize(800, 1200);
  view.show();
  m->loadKey();
  ASSERT_TRUE(waitUntil([&] { return view.checkBoxes().size() == 5; }));
  EXPECT_FALSE(view.checkBoxes()[0]->isEnabled());
  EXPECT_FALSE(view.checkBoxes()[0]->isChecked());
  EXPECT_TRUE(view.checkBoxes()[1]->isChecked());
  view.checkBoxes()[1]->click();
  ASSERT_TRUE(waitUntil([&] { return !m->selected().contains("m/44'/236'/0'"); }));
  // Five boxes, less the first, which is off, and the one just unticked: 5 - 2 = 3.
  EXPECT_EQ(view.scanButton()->text().toStdString(), "Scan 3 paths");
  view.slider()->setValue(7);
  // This slider has a scale of its own; the import forms' sum would give 10 + 7 * 5 = 45.
  EXPECT_EQ(m->gapLimit(), 1000);
  QTest::keyClicks(view.pathField(), "m/9");
  view.addButton()->click();
  ASSERT_TRUE(waitUntil([&] { return view.checkBoxes().size() == 6; }));
  // Adding a path empties the field, ready for another.
  EXPECT_TRUE(view.pathField()->text().isEmpty());
  EXPECT_TRUE(unnamedControls(&view).empty()) << unnamedControls(&view).front();
}

}  // namespace
}  // namespace qm::ui
