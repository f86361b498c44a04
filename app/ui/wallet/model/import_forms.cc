#include "app/ui/wallet/model/import_forms.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/models/text_trim.h"
#include "app/services/crypto_utils.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/host/secure_storage.h"

namespace qm::ui {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The texts a confirmation's caller writes: the address's label and the
// details, in the language of the formats given.
struct ConfirmationLabels {
  std::string addressLabel;
  std::vector<std::pair<std::string, std::string>> details;
};

// The confirmation of `address`, its labels written by `labels` in the
// language in use, again at each change of language.
ImportConfirmation importConfirmation(std::function<l10n::Formats()> formats,
                                      std::function<ConfirmationLabels(const l10n::Formats&)> labels,
                                      std::string address, const std::string& network, std::string walletName,
                                      bool singleKey = false) {
  std::function<ImportConfirmation()> write = [formats, labels, address, network, walletName, singleKey] {
    ConfirmationLabels now = labels(formats());
    ImportConfirmation c;
    c.addressLabel = std::move(now.addressLabel);
    c.address = address;
    c.networkName = network;
    c.walletName = walletName;
    c.details = std::move(now.details);
    c.singleKey = singleKey;
    return c;
  };
  ImportConfirmation c = write();
  c.again = std::move(write);
  return c;
}

}  // namespace

// ---- recovery phrase ----

ImportMnemonicModel::ImportMnemonicModel(ImportFormDeps deps, LifeRef life, WordCheck wordCheck)
    : ImportFormModel(std::move(deps), std::move(life)), wordCheck_(std::move(wordCheck)) {
  if (!wordCheck_) wordCheck_ = [](std::string_view phrase) { return app::CryptoUtils::validateWords(phrase); };
}

void ImportMnemonicModel::setPhrase(std::string text) { phrase_ = std::move(text); }
void ImportMnemonicModel::setPassphrase(std::string text) { passphrase_ = std::move(text); }
void ImportMnemonicModel::setCustomPath(std::string text) { customPath_ = std::move(text); }

void ImportMnemonicModel::setScheme(app::MnemonicDerivationScheme scheme) {
  if (scheme == scheme_) return;
  scheme_ = scheme;
  notifyListeners();
}

void ImportMnemonicModel::setGapLimit(double sliderValue) {
  const std::int64_t gap = gapFromSlider(sliderValue);
  if (gap == gapLimit_) return;
  gapLimit_ = gap;
  notifyListeners();
}

void ImportMnemonicModel::togglePhraseShown() {
  phraseShown_ = !phraseShown_;
  notifyListeners();
}

void ImportMnemonicModel::togglePassphraseShown() {
  passphraseShown_ = !passphraseShown_;
  notifyListeners();
}

Future<void> ImportMnemonicModel::paste() {
  const LifeRef life = life_;
  std::string text = co_await clipboardText();
  if (!life.alive() || text.empty()) co_return;
  wipeText(phrase_);
  phrase_ = std::move(text);
  validate();
}

std::string ImportMnemonicModel::cleanedPhrase(std::string_view text) {
  const std::string trimmed = app::trimmedText(text);
  std::string out;
  out.reserve(trimmed.size());
  bool gap = false;
  for (char c : trimmed) {
    if (isBlank(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

std::optional<FieldError> ImportMnemonicModel::phraseRule(std::string_view text) {
  std::string cleaned = cleanedPhrase(text);
  if (cleaned.empty()) {
    return FieldError([](const l10n::Catalogue& words) { return l10n::AppLocalizations(words).importMnemonicEmpty(); });
  }
  const std::int64_t count = 1 + std::count(cleaned.begin(), cleaned.end(), ' ');
  wipeText(cleaned);
  if (count == 12 || count == 15 || count == 18 || count == 21 || count == 24) return std::nullopt;
  // The count alone is kept, never a word of the phrase.
  return FieldError(
      [count](const l10n::Catalogue& words) { return l10n::AppLocalizations(words).importMnemonicWordCount(count); });
}

std::optional<std::string> ImportMnemonicModel::phraseError() const {
  return writtenError(phraseError_, formats().words());
}

std::optional<std::string> ImportMnemonicModel::pathError() const {
  return showsCustomPath() ? writtenError(pathError_, formats().words()) : std::nullopt;
}

std::vector<SchemeRow> ImportMnemonicModel::schemeRows() const {
  const l10n::Catalogue words = formats().words();
  const l10n::AppLocalizations t(words);
  // The hints follow the rows' order.
  const std::string hints[] = {t.schemeNativeHint(), t.schemeBip44BsvHint(), t.schemeBip44BtcHint(),
                               t.schemeCustomHint()};
  const app::MnemonicDerivationScheme schemes[] = {
      app::MnemonicDerivationScheme::native, app::MnemonicDerivationScheme::bip44Bsv,
      app::MnemonicDerivationScheme::bip44Btc, app::MnemonicDerivationScheme::custom};
  std::vector<SchemeRow> rows;
  for (std::size_t i = 0; i < 4; ++i) rows.push_back({schemes[i], l10n::schemeText(words, schemes[i]), hints[i]});
  return rows;
}

std::string ImportMnemonicModel::howItWorks() const {
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  if (scheme_ == app::MnemonicDerivationScheme::native) return t.importMnemonicHow();
  // Each path whole: a path that the sentence continued ("{0}/0/i") would
  // end its isolation before its own last steps.
  const std::string path = app::ImportKeyDerivation::accountPathFor(scheme_, customPath_);
  return t.importMnemonicHowAt(f.ltrDerivationPath(path), f.ltrDerivationPath(path + "/0/i"),
                               f.ltrDerivationPath(path + "/1/i"), f.ltrDerivationPath(path + "/2/i"));
}

std::string ImportMnemonicModel::pathHelper() const {
  const l10n::Catalogue words = formats().words();
  return l10n::derivationPathsInText(l10n::isRightToLeft(words),
                                     l10n::AppLocalizations(words).importMnemonicPathHelper());
}

std::string ImportMnemonicModel::bannerDetail() const {
  const l10n::Catalogue words = formats().words();
  // While nothing answers the phrase is not scanned now: the card says when
  // it is instead.
  if (historyWaitsNow()) return bannerWith(std::string());
  return l10n::AppLocalizations(words).importMnemonicKeyHint(l10n::networkText(words, networkName()));
}

std::string ImportMnemonicModel::gapLimitText() const {
  const l10n::Formats f = formats();
  return l10n::AppLocalizations(f.words()).walletFormGapLimitValue(gapLimit_);
}

bool ImportMnemonicModel::validate() {
  nameError_ = nameRule(name_);
  phraseError_ = phraseRule(phrase_);
  pathError_.reset();
  if (showsCustomPath()) {
    if (auto error = app::ImportKeyDerivation::validateAccountPath(customPath_)) {
      pathError_ = FieldError([error = *error](const l10n::Catalogue& words) { return l10n::errorText(words, error); });
    }
  }
  notifyListeners();
  return !nameError_ && !phraseError_ && !pathError_;
}

Future<void> ImportMnemonicModel::submit() {
  if (busy_ || !validate()) co_return;
  const LifeRef life = life_;
  const l10n::Formats f = formats();
  const l10n::Catalogue words = f.words();
  const l10n::AppLocalizations t(words);
  std::string cleanedText = cleanedPhrase(phrase_);
  const crypto::SecretBytes phrase = host::secretText(cleanedText);
  wipeText(cleanedText);
  const crypto::SecretBytes passphrase = host::secretText(passphrase_);
  const std::string walletName = app::trimmedText(name_);
  const std::string accountPath = app::ImportKeyDerivation::accountPathFor(scheme_, customPath_);
  const app::MnemonicDerivationScheme scheme = scheme_;
  const std::int64_t gapLimit = gapLimit_;
  const std::string network = networkName();
  auto wordCheck = wordCheck_;
  setBusy(true);

  bool valid = false;
  try {
    Future<bool> checking = wordCheck(host::secretTextView(phrase));
    valid = co_await checking;
  } catch (...) {
    if (life.alive()) {
      showFailure(std::current_exception());
      setBusy(false);
    }
    co_return;
  }
  if (!life.alive()) co_return;
  if (!valid) {
    SnackMessage message;
    message.text = t.importMnemonicInvalid();
    message.tone = SnackTone::Failure;
    deps_.snacks.show(std::move(message));
    setBusy(false);
    co_return;
  }
  Future<void> importing = confirmAndImport(life, [&] {
    crypto::SecretBytes xpriv = app::ImportKeyDerivation::xprivForMnemonic(phrase, network, passphrase, accountPath);
    std::string address = app::ImportKeyDerivation::firstReceiveAddress(xpriv, network);
    const bool withPassphrase = !passphrase.empty();
    auto labels = [scheme, withPassphrase, gapLimit, accountPath](const l10n::Formats& now) {
      const l10n::AppLocalizations w(now.words());
      return ConfirmationLabels{
          w.walletFormFirstReceiveAddress(now.ltrDerivationPath(accountPath + "/0/0")),
          {{w.importMnemonicScheme(), l10n::schemeText(now.words(), scheme)},
           {w.importMnemonicPassphrase(), withPassphrase ? w.importMnemonicPassphraseSet() : w.importMnemonicPassphraseNone()},
           {w.walletFormGapLimit(), now.integer(gapLimit)}}};
    };
    ImportPlan plan;
    plan.dialog = importConfirmation(deps_.formats, labels, std::move(address), network, walletName);
    plan.request.walletName = walletName;
    plan.request.xpriv = std::move(xpriv);
    plan.request.gapLimit = gapLimit;
    plan.request.mnemonic = phrase;
    plan.request.passphrase = passphrase;
    plan.request.accountPath = accountPath;
    return plan;
  });
  co_await importing;
}

void ImportMnemonicModel::clearFields() {
  ImportFormModel::clearFields();
  wipeText(phrase_);
  wipeText(passphrase_);
  wipeText(customPath_);
}

// ---- either key ----

ImportKeyFormModel::ImportKeyFormModel(ImportFormDeps deps, LifeRef life, std::size_t triggerLength)
    : ImportFormModel(std::move(deps), std::move(life)), triggerLength_(triggerLength) {}

void ImportKeyFormModel::setKey(std::string text) {
  wipeText(key_);
  key_ = std::move(text);
  if (app::trimmedText(key_).size() > triggerLength_) validate();
}

void ImportKeyFormModel::toggleKeyShown() {
  keyShown_ = !keyShown_;
  notifyListeners();
}

Future<void> ImportKeyFormModel::paste() {
  const LifeRef life = life_;
  std::string text = co_await clipboardText();
  if (!life.alive()) co_return;
  wipeText(key_);
  key_ = app::trimmedText(text);
  wipeText(text);
  validate();
}

std::optional<std::string> ImportKeyFormModel::keyError() const { return writtenError(keyError_, formats().words()); }

bool ImportKeyFormModel::validate() {
  nameError_ = nameRule(name_);
  keyError_ = keyRule();
  notifyListeners();
  return !nameError_ && !keyError_;
}

void ImportKeyFormModel::clearFields() {
  ImportFormModel::clearFields();
  wipeText(key_);
}

// ---- WIF key ----

ImportWifModel::ImportWifModel(ImportFormDeps deps, LifeRef life)
    : ImportKeyFormModel(std::move(deps), std::move(life), kTriggerLength) {}

std::string ImportWifModel::prefixText() const { return prefixText(formats().words(), networkName()); }

std::string ImportWifModel::prefixText(const l10n::Catalogue& words, const std::string& networkName) {
  if (bsv::NetworkName::isMainnet(networkName)) return l10n::AppLocalizations(words).importWifPrefixesMainnet();
  return "c\u2026";
}

std::string ImportWifModel::bannerDetail() const {
  const l10n::Catalogue words = formats().words();
  return bannerWith(l10n::AppLocalizations(words).importWifKeyHint(l10n::networkText(words, networkName()), prefixText()));
}

void ImportWifModel::showPreview(std::optional<std::string> address) {
  later([this, address = std::move(address)] {
    if (preview_ == address) return;
    preview_ = address;
    notifyListeners();
  });
}

std::optional<FieldError> ImportWifModel::keyRule() {
  using T = l10n::AppLocalizations;
  const crypto::SecretBytes key = host::secretText(app::trimmedText(key_));
  if (key.empty()) return FieldError([](const l10n::Catalogue& words) { return T(words).importWifEmpty(); });
  if (key.size() != 51 && key.size() != 52) {
    return FieldError([](const l10n::Catalogue& words) { return T(words).importWifLength(); });
  }
  std::string address;
  try {
    address = app::ImportKeyDerivation::wifAddress(key, networkName());
  } catch (const std::exception&) {
    showPreview(std::nullopt);
    return FieldError([](const l10n::Catalogue& words) { return T(words).importWifInvalid(); });
  }
  if (!app::ImportKeyDerivation::wifMatchesNetwork(key, networkName())) {
    showPreview(std::nullopt);
    return FieldError([network = networkName()](const l10n::Catalogue& words) {
      return T(words).importWifWrongNetwork(l10n::networkText(words, network), prefixText(words, network));
    });
  }
  showPreview(std::move(address));
  return std::nullopt;
}

Future<void> ImportWifModel::submit() {
  if (busy_ || !validate()) co_return;
  const LifeRef life = life_;
  const l10n::AppLocalizations t(formats().words());
  const crypto::SecretBytes wif = host::secretText(app::trimmedText(key_));
  const std::string walletName = app::trimmedText(name_);
  const std::string network = networkName();
  setBusy(true);
  Future<void> importing = confirmAndImport(life, [&] {
    std::string address = app::ImportKeyDerivation::wifAddress(wif, network);
    ImportPlan plan;
    auto labels = [](const l10n::Formats& now) {
      return ConfirmationLabels{l10n::AppLocalizations(now.words()).importWifAddress(), {}};
    };
    plan.dialog = importConfirmation(deps_.formats, labels, std::move(address), network, walletName, true);
    plan.request.walletName = walletName;
    plan.request.wif = wif;
    // A WIF wallet has exactly one address.
    plan.request.gapLimit = 1;
    return plan;
  });
  co_await importing;
}

// ---- extended private key ----

ImportXprivModel::ImportXprivModel(ImportFormDeps deps, LifeRef life)
    : ImportKeyFormModel(std::move(deps), std::move(life), kTriggerLength) {}

void ImportXprivModel::setGapLimit(double sliderValue) {
  const std::int64_t gap = gapFromSlider(sliderValue);
  if (gap == gapLimit_) return;
  gapLimit_ = gap;
  notifyListeners();
}

std::string ImportXprivModel::prefix() const {
  return std::string(app::ImportKeyDerivation::xprivPrefix(networkName()));
}

std::string ImportXprivModel::bannerDetail() const {
  return bannerWith(l10n::AppLocalizations(formats().words()).importXprivKeyHint(prefix()));
}

std::string ImportXprivModel::gapLimitText() const {
  const l10n::Formats f = formats();
  return l10n::AppLocalizations(f.words()).walletFormGapLimitValue(gapLimit_);
}

std::string ImportXprivModel::depthHint() const {
  if (!preview_) return {};
  const l10n::AppLocalizations t(formats().words());
  if (preview_->depth == 0) return t.importXprivDepthMaster();
  if (preview_->depth == 3) return t.importXprivDepthAccount();
  return t.importXprivDepthOther(preview_->depth);
}

std::string ImportXprivModel::previewHeading() const {
  const l10n::Formats f = formats();
  return l10n::AppLocalizations(f.words()).walletFormFirstReceiveAddress(f.ltrDerivationPath("m/0/0"));
}

std::optional<FieldError> ImportXprivModel::keyRule() {
  using T = l10n::AppLocalizations;
  const crypto::SecretBytes key = host::secretText(app::trimmedText(key_));
  if (key.empty()) return FieldError([](const l10n::Catalogue& words) { return T(words).importXprivEmpty(); });
  const std::string wanted = prefix();
  if (!host::secretTextView(key).starts_with(wanted)) {
    return FieldError([network = networkName(), wanted](const l10n::Catalogue& words) {
      return T(words).importXprivWrongPrefix(l10n::networkText(words, network), wanted);
    });
  }
  XprivPreview next;
  try {
    next.depth = app::ImportKeyDerivation::readXpriv(key).depth();
    next.address = app::ImportKeyDerivation::firstReceiveAddress(key, networkName());
  } catch (const std::exception&) {
    later([this] {
      if (!preview_) return;
      preview_.reset();
      notifyListeners();
    });
    return FieldError([](const l10n::Catalogue& words) { return T(words).importXprivInvalid(); });
  }
  later([this, next] {
    if (preview_ == next) return;
    preview_ = next;
    notifyListeners();
  });
  return std::nullopt;
}

Future<void> ImportXprivModel::submit() {
  if (busy_ || !validate()) co_return;
  const LifeRef life = life_;
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  const crypto::SecretBytes xpriv = host::secretText(app::trimmedText(key_));
  const std::string walletName = app::trimmedText(name_);
  const std::string network = networkName();
  const std::int64_t gapLimit = gapLimit_;
  setBusy(true);
  Future<void> importing = confirmAndImport(life, [&] {
    std::string address = app::ImportKeyDerivation::firstReceiveAddress(xpriv, network);
    ImportPlan plan;
    auto labels = [gapLimit](const l10n::Formats& now) {
      const l10n::AppLocalizations w(now.words());
      return ConfirmationLabels{w.walletFormFirstReceiveAddress(now.ltrDerivationPath("m/0/0")),
                                {{w.walletFormGapLimit(), now.integer(gapLimit)}}};
    };
    plan.dialog = importConfirmation(deps_.formats, labels, std::move(address), network, walletName);
    plan.request.walletName = walletName;
    plan.request.xpriv = xpriv;
    plan.request.gapLimit = gapLimit;
    return plan;
  });
  co_await importing;
}

}  // namespace qm::ui
