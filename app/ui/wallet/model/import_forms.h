#pragma once

// The three import forms over ImportFormModel:
//   ImportMnemonicModel  a BIP-39 phrase, an optional pass phrase, the
//                        derivation scheme and the gap limit;
//   ImportWifModel       one WIF key (a wallet of exactly one address, so
//                        its import scans with the gap limit 1);
//   ImportXprivModel     an extended private key and the gap limit.
// The two key forms share their key field through ImportKeyFormModel.
// Each checks its key as the user gives it, derives the first address to
// show in the confirmation, and hands a WalletImportRequest to the progress
// screen. The key arithmetic is ImportKeyDerivation's; nothing here computes
// a key of its own.
//
// An error thrown while checking, deriving or confirming ends the submit
// with the error message led by failedDeriveKeys, in all three forms; the
// fields stay as they were.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/services/import_key_derivation.h"
#include "app/ui/wallet/model/import_form_model.h"

namespace qm::ui {

// One radio row of the scheme choice.
struct SchemeRow {
  app::MnemonicDerivationScheme scheme;
  std::string name;
  std::string hint;
};

class ImportMnemonicModel : public ImportFormModel {
 public:
  static constexpr std::string_view kDefaultCustomPath = "m/44'/236'/0'";

  // Checks the phrase against the word list (checksum included). Unset:
  // CryptoUtils::validateWords.
  using WordCheck = std::function<Future<bool>(std::string_view phrase)>;

  ImportMnemonicModel(ImportFormDeps deps, LifeRef life, WordCheck wordCheck = nullptr);
  ~ImportMnemonicModel() override { ImportMnemonicModel::clearFields(); }

  const std::string& phrase() const { return phrase_; }
  const std::string& passphrase() const { return passphrase_; }
  const std::string& customPath() const { return customPath_; }
  app::MnemonicDerivationScheme scheme() const { return scheme_; }
  std::int64_t gapLimit() const { return gapLimit_; }
  bool phraseShown() const { return phraseShown_; }
  bool passphraseShown() const { return passphraseShown_; }
  // The path field and its error show only while `custom` is chosen.
  bool showsCustomPath() const { return scheme_ == app::MnemonicDerivationScheme::custom; }

  void setPhrase(std::string text);
  void setPassphrase(std::string text);
  void setCustomPath(std::string text);
  void setScheme(app::MnemonicDerivationScheme scheme);
  void setGapLimit(double sliderValue);
  void togglePhraseShown();
  void togglePassphraseShown();
  // Replaces the phrase with the clipboard's text unchanged (when there is
  // any) and validates the form.
  Future<void> paste();

  std::optional<std::string> phraseError() const;
  // None while another scheme than `custom` is chosen.
  std::optional<std::string> pathError() const;

  // Trimmed, lower-cased, every run of white space one space.
  static std::string cleanedPhrase(std::string_view text);
  // Empty, then a word count other than 12, 15, 18, 21 or 24.
  static std::optional<FieldError> phraseRule(std::string_view text);

  std::vector<SchemeRow> schemeRows() const;
  // The information card's body: how the phrase is kept, and the paths of
  // the chosen scheme (the typed account path for `custom`) at which the
  // addresses are derived.
  std::string howItWorks() const;
  // The line under the account-path field, its two paths each read left to
  // right as a whole.
  std::string pathHelper() const;
  std::string bannerDetail() const;
  std::string gapLimitText() const;

  bool validate() override;
  // Validates, checks the words, derives the account key and its first
  // address, confirms and runs the import.
  Future<void> submit() override;
  void clearFields() override;

 private:
  WordCheck wordCheck_;
  std::string phrase_;
  std::string passphrase_;
  std::string customPath_ = std::string(kDefaultCustomPath);
  app::MnemonicDerivationScheme scheme_ = app::MnemonicDerivationScheme::native;
  std::int64_t gapLimit_ = 20;
  bool phraseShown_ = false;
  bool passphraseShown_ = false;
  std::optional<FieldError> phraseError_;
  std::optional<FieldError> pathError_;
};

// A form whose secret is one key, pasted or typed whole: the key field,
// shown or hidden, and a validation of the name and the key.
class ImportKeyFormModel : public ImportFormModel {
 public:
  ~ImportKeyFormModel() override { ImportKeyFormModel::clearFields(); }

  const std::string& key() const { return key_; }
  bool keyShown() const { return keyShown_; }
  std::optional<std::string> keyError() const;

  // Stores the text; a trimmed text longer than the form's trigger length
  // validates the form.
  void setKey(std::string text);
  void toggleKeyShown();
  // Puts the clipboard's trimmed text into the key field and validates.
  Future<void> paste();

  bool validate() override;
  void clearFields() override;

 protected:
  // A trimmed key longer than `triggerLength` is judged at once.
  ImportKeyFormModel(ImportFormDeps deps, LifeRef life, std::size_t triggerLength);

  std::string key_;

 private:
  // The key's error, if any; the form's preview follows it.
  virtual std::optional<FieldError> keyRule() = 0;

  std::size_t triggerLength_;
  bool keyShown_ = false;
  std::optional<FieldError> keyError_;
};

class ImportWifModel : public ImportKeyFormModel {
 public:
  // A longer trimmed key is judged at once.
  static constexpr std::size_t kTriggerLength = 50;

  ImportWifModel(ImportFormDeps deps, LifeRef life);

  const std::optional<std::string>& preview() const { return preview_; }

  // "K…, L… or 5…" on the main network, else "c…".
  std::string prefixText() const;
  static std::string prefixText(const l10n::Catalogue& words, const std::string& networkName);
  std::string bannerDetail() const;

  Future<void> submit() override;

 private:
  std::optional<FieldError> keyRule() override;
  void showPreview(std::optional<std::string> address);

  std::optional<std::string> preview_;
};

// What the extended key form shows of a parsable key.
struct XprivPreview {
  std::string address;
  int depth = 0;
  bool operator==(const XprivPreview&) const = default;
};

class ImportXprivModel : public ImportKeyFormModel {
 public:
  static constexpr std::size_t kTriggerLength = 99;

  ImportXprivModel(ImportFormDeps deps, LifeRef life);

  std::int64_t gapLimit() const { return gapLimit_; }
  const std::optional<XprivPreview>& preview() const { return preview_; }

  void setGapLimit(double sliderValue);

  // "xprv" on the main network, "tprv" on every other.
  std::string prefix() const;
  std::string bannerDetail() const;
  std::string gapLimitText() const;
  // The hint of the preview's depth; empty without a preview.
  std::string depthHint() const;
  std::string previewHeading() const;

  Future<void> submit() override;

 private:
  std::optional<FieldError> keyRule() override;

  std::int64_t gapLimit_ = 20;
  std::optional<XprivPreview> preview_;
};

}  // namespace qm::ui
