// The import forms and the derivation path explorer ("import-forms-…"), in
// Light and Blue Dark One, in English and Arabic: the recovery phrase form
// after a submit with its field errors (at its top, and at its foot with the
// typed path's error and the information card) and with a BIP44 scheme chosen
// (its information card), the phrase and WIF forms while offline (the
// network card), the WIF and extended key forms with their previews, and the explorer with scanned paths (history, none, an
// error line) and with a stop under way. The explorer reads an in-memory
// keychain and a demo data source answering from a map.

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <map>
#include <set>

#include "app/l10n/formats.h"
#include "app/services/derivation_explorer.h"
#include "app/services/network_state_test_support.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/wallet/explore_derivation_paths_view.h"
#include "app/ui/wallet/import_form_views.h"
#include "app/ui/wallet/import_sheet_view.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/keys.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/errors.h"
#include "wallet/chain/blockchain_data_source.h"

namespace qm::ui::screens {

namespace {

l10n::Formats importFormatsIn(const std::string& language) {
  return sceneFormats(language);
}

// The caller takes ownership of the returned window; both callers wrap it in a unique_ptr at once.
QWidget* importWindow(BuiltInTheme theme, const std::string& language) {
  auto* window = new QWidget();
  const auto data = withSharedComponentThemes(*desktopTheme(*builtInThemeData(theme)));
  // The application's theme too: icons drawn without a colour of their own
  // take it, as they do in the program.
  applyApplicationTheme(data);
  applyWindowTheme(window, data);
  if (sceneRightToLeft(language)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  return window;
}

// Outlives the window it is made for. The explorer's model gets the address of keychain, so the
// state must stay where it is, and that is why it is created as a shared object and handed on with
// the window.
struct ImportSceneState {
  Lifetime life;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::shared_ptr<Clipboard> clipboard = std::make_shared<Clipboard>(std::make_shared<FakeClipboardBackend>());
  host::InMemorySecureStorage keychain;
};

// Dependencies for a form that can be looked at but not carried out: confirm and run both answer
// false, so no import takes place. The network state is set only for the offline scenes.
ImportFormDeps demoDeps(ImportSceneState& s, const std::string& language, bool offline = false) {
  ImportFormDeps d;
  if (offline) d.network = std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::offline());
  d.networkName = "main";
  d.confirm = [](ImportConfirmation) { return makeReadyFuture(false); };
  d.run = [](WalletImportRequest) { return makeReadyFuture(false); };
  d.clipboard = s.clipboard;
  d.snacks = s.snacks->handle();
  d.formats = [language] { return importFormatsIn(language); };
  return d;
}

// One fixed seed of sixteen bytes, the shortest that BIP32 allows, so keys and addresses come out
// the same on each run. The network is a parameter because the forms use mainnet keys and the
// explorer testnet ones.
bsv::ExtendedPrivateKey demoMaster(bsv::Network network) {
  return bsv::ExtendedPrivateKey::fromSeed(crypto::Bytes(16, 0x2a), network);
}

// The network card the program puts at the top of each form.
ImportBannerFactory demoBanner(const std::string& language) {
  // Captures the language by value, as the form may ask for its banner after the scene function
  // has ended.
  return [language](const std::string& network, const std::string& detail) -> QWidget* {
    return new ImportNetworkBanner(importFormatsIn(language).words(), network, detail,
                                   app::NetworkBannerAction::importing, false);
  };
}

// Picks the form by name. A name that matches no branch ends in the last one, the extended key
// form, so a misspelt name shows that form and raises no error.
SceneInstance formScene(BuiltInTheme theme, const std::string& language, const std::string& form) {
  auto state = std::make_shared<ImportSceneState>();
  auto formats = [language] { return importFormatsIn(language); };
  const ImportBannerFactory banner = demoBanner(language);
  auto window = std::unique_ptr<QWidget>(importWindow(theme, language));
  const auto master = demoMaster(bsv::Network::mainnet);
  if (form == "mnemonic" || form == "mnemonic-custom") {
    auto model = std::make_unique<ImportMnemonicModel>(demoDeps(*state, language), state->life.ref());
    model->setName("ab");
    // Eleven words, one short of the shortest valid phrase, so the submit below marks the phrase
    // as wrong.
    model->setPhrase("legal winner thank year wave sausage worth useful legal winner thank");
    model->setScheme(app::MnemonicDerivationScheme::custom);
    // An index in a path can be at most 2147483647, as the upper half of the 32-bit range is kept
    // for hardened ones. This last step is one more than that, so the path gets an error too.
    model->setCustomPath("m/44'/236'/2147483648'");
    // Kept because the model is moved into the view on the next line, while validate() is still to
    // come.
    ImportMnemonicModel* m = model.get();
    auto* view = new ImportMnemonicView(std::move(model), banner, formats, window.get());
    // The name is given to the model and to the visible field, so that the two agree. It is done
    // before validate(), which judges what has been entered so far.
    view->nameField()->setText("ab");
    m->validate();
    window->layout()->addWidget(view);
    // The typed path's error and the card that names its paths, at the foot.
    if (form == "mnemonic-custom") {
      if (auto* scroller = view->findChild<QScrollArea*>()) {
        QScrollBar* bar = scroller->verticalScrollBar();
        // Before the form is laid out the bar's range is empty, and a value set now would be cut
        // back to 0. So the bar moves to its end when the range changes: a new range of 0 to 420
        // sets it to 420. Naming the bar as context ends the connection with it.
        QObject::connect(bar, &QScrollBar::rangeChanged, bar, [bar](int, int most) { bar->setValue(most); });
      }
    }
  } else if (form == "mnemonic-bip44") {
    // The information card at the foot of the form names the chosen BIP44
    // scheme's paths: scrolled down to it, once the form is laid out.
    auto model = std::make_unique<ImportMnemonicModel>(demoDeps(*state, language), state->life.ref());
    model->setName("Electrum savings");
    // No phrase is entered and validate() is not called, so this picture is about the chosen
    // scheme and not about errors.
    model->setScheme(app::MnemonicDerivationScheme::bip44Bsv);
    auto* view = new ImportMnemonicView(std::move(model), banner, formats, window.get());
    view->nameField()->setText("Electrum savings");
    window->layout()->addWidget(view);
    if (auto* scroller = view->findChild<QScrollArea*>()) {
      QScrollBar* bar = scroller->verticalScrollBar();
      // Follows the range in the same way, as the form has no height to scroll until it is laid
      // out.
      QObject::connect(bar, &QScrollBar::rangeChanged, bar, [bar](int, int most) { bar->setValue(most); });
    }
  } else if (form == "mnemonic-offline") {
    // Offline: the card says the history waits for the block explorer.
    auto model = std::make_unique<ImportMnemonicModel>(demoDeps(*state, language, true), state->life.ref());
    model->setName("Savings");
    auto* view = new ImportMnemonicView(std::move(model), banner, formats, window.get());
    view->nameField()->setText("Savings");
    window->layout()->addWidget(view);
  } else if (form == "wif" || form == "wif-offline") {
    // Both WIF scenes share this branch; only the offline flag given to the dependencies differs.
    auto model =
        std::make_unique<ImportWifModel>(demoDeps(*state, language, form == "wif-offline"), state->life.ref());
    model->setName("Paper wallet");
    ImportWifModel* m = model.get();
    auto* view = new ImportWifView(std::move(model), banner, formats, window.get());
    view->nameField()->setText("Paper wallet");
    // A real key, encoded from the fixed master, so the form can work out a preview from it. The
    // network in the encoding is the one the form is set to.
    m->setKey(bsv::toWif(master.privateKey(), bsv::Network::mainnet));
    m->toggleKeyShown();
    // The preview isn't there as soon as the key is set. Without this wait the picture could be
    // taken before it.
    sceneWaitUntil("the key's preview", [m] { return m->preview().has_value(); });
    window->layout()->addWidget(view);
  } else {
    auto model = std::make_unique<ImportXprivModel>(demoDeps(*state, language), state->life.ref());
    model->setName("Old account");
    ImportXprivModel* m = model.get();
    auto* view = new ImportXprivView(std::move(model), banner, formats, window.get());
    view->nameField()->setText("Old account");
    // An account key three hardened steps below the master, in its extended text form, which is
    // what the form expects to be pasted.
    m->setKey(master.derivePath("m/44'/236'/0'").toString());
    sceneWaitUntil("the key's preview", [m] { return m->preview().has_value(); });
    window->layout()->addWidget(view);
  }
  return SceneInstance{{state}, std::move(window)};
}

// Answers histories from a map; an address in `failing` fails; with `hang`
// no lookup ever answers.
class DemoHistorySource final : public wallet::BlockchainDataSource {
 public:
  // Raw transactions and proofs are refused, while unspent outputs and spenders come back empty.
  // The histories below are the only answers that vary.
  Future<std::string> getRawTransaction(std::string) override { return refuse<std::string>(); }
  Future<wallet::MerkleProofData> getMerkleProof(std::string) override { return refuse<wallet::MerkleProofData>(); }
  Future<std::vector<wallet::UtxoInfo>> getUtxos(std::string) override {
    return makeReadyFuture(std::vector<wallet::UtxoInfo>());
  }
  Future<std::vector<wallet::TransactionInfo>> getTransactionHistory(std::string address) override {
    // Tested first, so with hang set neither the failing addresses nor the map matter. The
    // completer is stored before its future is returned, which leaves the lookup open and lets the
    // scene see that one has begun.
    if (hang) {
      held.emplace_back();
      return held.back().future();
    }
    if (failing.contains(address)) return refuse<std::vector<wallet::TransactionInfo>>();
    std::vector<wallet::TransactionInfo> list;
    const auto found = histories.find(address);
    // The test for end() comes before the count is read, so an unknown address gives an empty
    // history and no error.
    for (int i = 0; found != histories.end() && i < found->second; ++i) {
      // Makes ids of 64 characters, the length of a transaction id in hex. For a count of 3 they
      // end in 0, 1 and 2, with heights 800000 to 800002. The last character stays a digit only
      // for counts up to ten.
      list.push_back({std::string(63, 'a') + static_cast<char>('0' + i), 800'000 + i});
    }
    return makeReadyFuture(std::move(list));
  }
  Future<std::optional<wallet::OutputSpender>> getOutputSpender(std::string, std::int64_t) override {
    return makeReadyFuture(std::optional<wallet::OutputSpender>());
  }
  void dispose() override {}

  // How many transactions to report for each address.
  std::map<std::string, int> histories;
  std::set<std::string> failing;
  bool hang = false;
  // The lookups left open while hang is set; explorerScene() reads this to learn that a scan is
  // under way.
  std::vector<Completer<std::vector<wallet::TransactionInfo>>> held;

 private:
  // Fails through the future and does not throw, so the caller meets the error where it awaits the
  // answer.
  template <class T>
  static Future<T> refuse() {
    return makeFailedFuture<T>(std::make_exception_ptr(StateError("The explorer did not answer")));
  }
};

// The address at 0/0 below a path's root, for which the demo histories are entered. The root comes
// from the explorer's own rootFor(), so the map's keys are derived the same way as in a scan. The
// network must match the testnet master.
std::string demoAddress(const bsv::ExtendedPrivateKey& master, const std::string& path) {
  const auto key = app::DerivationExplorer::rootFor(master, path).derivePath("m/0/0");
  return bsv::Address::fromPublicKey(key.publicKey().publicKey(), bsv::Network::testnet).toString();
}

// Runs a real scan over the demo source. It either finishes, showing paths with a history, without
// one and with an error, or is caught in the middle of stopping.
SceneInstance explorerScene(BuiltInTheme theme, const std::string& language, bool stopping) {
  auto state = std::make_shared<ImportSceneState>();
  auto formats = [language] { return importFormatsIn(language); };
  const auto master = demoMaster(bsv::Network::testnet);
  // The end of this name is the wallet id "demo" that is passed to the model below. The two must
  // match for the key to be found.
  state->keychain.setString("wallet_xpriv_demo", host::secretText(master.toString()));
  auto source = std::make_shared<DemoHistorySource>();
  // Gives one path three transactions and another a single one, and makes a third fail. Paths not
  // named here come back with no history.
  source->histories[demoAddress(master, "m/44'/236'/0'")] = 3;
  source->histories[demoAddress(master, "m/44'/0'/0'")] = 1;
  source->failing.insert(demoAddress(master, "m/44'/145'/0'"));
  // Set before the scan starts, so that its first lookup is already held.
  source->hang = stopping;
  ExploreDerivationPathsModel::Deps deps;
  deps.networkName = "test";
  // A plain pointer into the state, which is returned with the window to keep it valid.
  deps.keychain = &state->keychain;
  deps.dataSource = [source](const std::string&) { return source; };
  deps.confirm = [](ImportConfirmation) { return makeReadyFuture(false); };
  deps.run = [](WalletImportRequest) { return makeReadyFuture(false); };
  deps.snacks = state->snacks->handle();
  deps.formats = formats;
  auto model = std::make_unique<ExploreDerivationPathsModel>("demo", "Everyday spending", std::move(deps),
                                                             state->life.ref());
  ExploreDerivationPathsModel* m = model.get();
  auto window = std::unique_ptr<QWidget>(importWindow(theme, language));
  auto* view = new ExploreDerivationPathsView(std::move(model), demoBanner(language), formats, window.get());
  window->layout()->addWidget(view);
  m->loadKey();
  // The scan needs the key, so it is started only when loading has ended.
  sceneWaitUntil("the key to load", [m] { return !m->loading(); });
  m->setGapPosition(0);
  m->scan();
  if (stopping) {
    // The stop has to arrive while a lookup is open. As that lookup is never answered, the page
    // stays in its stopping state for the picture.
    sceneWaitUntil("the scan's first held look-up", [source] { return !source->held.empty(); });
    m->requestStop();
    // Scrolled down to the stop button, once the page is laid out.
    if (auto* scroller = view->findChild<QScrollArea*>()) {
      QScrollBar* bar = scroller->verticalScrollBar();
      QObject::connect(bar, &QScrollBar::rangeChanged, bar, [bar](int, int most) { bar->setValue(most); });
    }
  } else {
    // Waits until no lookups are left, so the picture holds the finished list and not a part of
    // it.
    sceneWaitUntil("the scan to end", [m] { return !m->scanning(); });
  }
  // The source is handed over beside the state, so the held lookups stay open for as long as the
  // scene is kept.
  return SceneInstance{{state, source}, std::move(window)};
}

// Turns each label with cut-off text into a problem line; a scene without any returns an empty
// list.
std::vector<std::string> checkImportScene(const QImage&, QWidget* window) {
  std::vector<std::string> problems;
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace

// Adds nine scenes for each pair of theme and language: seven forms, then the explorer after a
// full scan and while stopping.
std::vector<Scene> importFormScenes() {
  std::vector<Scene> scenes;
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
    for (const char* language : sceneLanguages()) {
      const std::string suffix = std::string(builtInThemeName(theme)) + "-" + language;
      // These names serve twice, as the part of the scene's name and as the value formScene()
      // compares, so a new one needs a branch there.
      for (const char* form :
           {"mnemonic", "mnemonic-custom", "mnemonic-bip44", "mnemonic-offline", "wif", "wif-offline", "xpriv"}) {
        // The lambda copies the pointers and not the text, so both strings must outlive the list;
        // the form names are literals and do. A full name starts, for example,
        // "import-forms-wif-offline-" and ends in the theme and the language.
        scenes.push_back(Scene{std::string("import-forms-") + form + "-" + suffix, QSize(760, 900),
                               [theme, language, form] { return formScene(theme, language, form); },
                               checkImportScene});
      }
      scenes.push_back(Scene{"import-forms-explorer-" + suffix, QSize(900, 900),
                             [theme, language] { return explorerScene(theme, language, false); }, checkImportScene});
      scenes.push_back(Scene{"import-forms-explorer-stopping-" + suffix, QSize(900, 900),
                             [theme, language] { return explorerScene(theme, language, true); }, checkImportScene});
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
