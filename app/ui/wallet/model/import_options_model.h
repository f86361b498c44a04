#pragma once

// What every wallet-creation and wallet-import screen shares, without Qt:
// the "Add Wallet" sheet's options and the visit that opens one of them, the
// network card at the top of each form, and the texts of the confirmation
// asked before an import starts.
//
// The sheet keeps no state: it is closed before the chosen screen opens, and
// the caller's `onDone` runs only when that screen's page closed with true
// (the import forms end on the result screen, which returns to the pane's
// first page with nothing, so in practice only a created wallet calls it).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/texts/wallet_setup_text.h"
#include "app/ui/core/navigator.h"
#include "app/ui/wallet/model/wallet_import_request.h"
#include "platform/async/future.h"

namespace qm::ui {

enum class ImportOption { create, xpriv, wif, mnemonic };

// Pushes an option's screen on `navigator` and answers whether its page
// closed with true.
using OpenImportOption = std::function<Future<bool>(Navigator& navigator)>;

// The screens the sheet's options open, filled where the program is put
// together; an empty entry is not offered.
struct ImportOptionScreens {
  OpenImportOption create;
  OpenImportOption xpriv;
  OpenImportOption wif;
  OpenImportOption mnemonic;

  const OpenImportOption& of(ImportOption option) const;
  // Whether any option is connected.
  bool any() const { return create || xpriv || wif || mnemonic; }
};

struct ImportOptionRow {
  ImportOption option = ImportOption::create;
  // A name of the icon table.
  std::string icon;
  std::string title;
  std::string hint;
};

struct ImportOptionsSheetTexts {
  std::string title;
  std::string subtitle;
  // The connected options, in the fixed order create, xpriv, wif, phrase.
  std::vector<ImportOptionRow> rows;
};

ImportOptionsSheetTexts importOptionsSheet(const l10n::Catalogue& l10n, const ImportOptionScreens& screens);

// Shows the sheet and answers the option chosen, or none when it was
// dismissed; the sheet is closed when the future completes.
using ShowImportOptions = std::function<Future<std::optional<ImportOption>>(ImportOptionsSheetTexts)>;

// One visit: the sheet, then the chosen option's screen on `navigator`
// (which must outlive the visit); `onDone` runs only when that screen
// answered true. A dismissed sheet calls nothing.
Future<void> runImportOptions(Navigator& navigator, ImportOptionScreens screens, ImportOptionsSheetTexts sheet,
                              ShowImportOptions show, std::function<void()> onDone);

// The network card: the warning look on the main network (real coins are
// involved), the quiet look elsewhere.
struct ImportNetworkBannerLook {
  bool mainnet = false;
  std::string title;
  std::string body;
};

// `detail` is the form's own sentence; the sentence on where the network is
// set follows it only when the build lets the user choose a network.
ImportNetworkBannerLook importNetworkBanner(const l10n::Catalogue& l10n, std::string_view networkType,
                                            std::string_view detail, app::NetworkBannerAction action,
                                            bool canChooseNetwork);

// The texts of the "Restore this wallet?" dialog: the wallet row, the
// network row and the caller's details in the given order (repeated labels
// kept), then the address under its label and the closing check.
struct ImportConfirmationTexts {
  std::string title;
  std::vector<std::pair<std::string, std::string>> rows;
  std::string addressLabel;
  std::string address;
  std::string check;
  std::string back;
  std::string start;
};

ImportConfirmationTexts importConfirmationTexts(const l10n::Catalogue& l10n, const ImportConfirmation& question);

}  // namespace qm::ui
