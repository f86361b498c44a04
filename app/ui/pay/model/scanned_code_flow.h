#pragma once

// `openScannedCode`: what happens to a text that was scanned, pasted or
// opened from a link. The text is classified (`ScannedCode::classify`), never
// evaluated; a code this wallet cannot pay ends on a cannot-pay page that says
// why, a sign-in request opens the consent sheet, a payment key the
// pay-a-payment-key screen and a payment link the payment-link screen. Every
// page is pushed on the navigator given at the start, even when the caller's
// page has gone meanwhile.
//
// `routeOfScannedCode` is the decision alone, so it can be checked on every
// network without a screen; `openCannotPay` pushes a cannot-pay page and,
// when the page closes with a pay-anyway choice, the chosen pay screen in its
// place.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/l10n/formats.h"
#include "app/services/payment_link.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"
#include "wallet/model/enum.h"

namespace qm::ui {

class Navigator;

QM_ENUM(CannotPayWhy, address, otherNetwork, bareKey, broken, ownCode, other)

// What a cannot-pay page shows: a field the reason does not use is none.
struct CannotPayPage {
  CannotPayWhy why = CannotPayWhy::other;
  std::optional<std::string> address;
  std::optional<std::string> theirNetwork;
  std::optional<std::string> ourNetwork;
  std::optional<std::string> bareKey;
  bool operator==(const CannotPayPage&) const = default;
};

// The page's texts in the user's language. `code` is the scanned address or
// key (outside text: shown plain); `warning` pages wear the error-container
// colours.
struct CannotPayTexts {
  std::string appBarTitle;
  std::string label;
  std::string title;
  std::string body;
  std::optional<std::string> code;
  bool warning = false;
  // The outlined "show my code" button, the text button of paying an address
  // anyway and the warning-coloured one of paying a bare key anyway; an empty
  // text is no button.
  std::string showMyCode;
  std::string payAddressAnyway;
  std::string payKeyAnyway;
};

CannotPayTexts cannotPayTexts(const l10n::Catalogue& words, const CannotPayPage& page);

// The wallet a scanned key or address is paid from.
struct ActiveWallet {
  std::int64_t available = 0;
  std::string id;
  bool operator==(const ActiveWallet&) const = default;
};

// How a cannot-pay page closed: with nothing (back), with "show my code", or
// naming the pay screen to show in its place.
struct ShowMyCode {
  bool operator==(const ShowMyCode&) const = default;
};
struct PayAddressInstead {
  std::string walletId;
  std::string address;
  bool operator==(const PayAddressInstead&) const = default;
};
struct PayKeyInstead {
  std::string walletId;
  std::string balance;
  std::string keyText;
  bool acknowledged = false;
  bool operator==(const PayKeyInstead&) const = default;
};
using CannotPayResult = std::variant<std::monostate, ShowMyCode, PayAddressInstead, PayKeyInstead>;

// Where a scanned text leads.
struct SignInRoute {
  std::string challenge;
  bool operator==(const SignInRoute&) const = default;
};
// The pay-a-payment-key screen from the active wallet: `keyText` is the bare
// key, or the network word, ":" and the key when the code named a network.
struct PayKeyRoute {
  std::string keyText;
  bool operator==(const PayKeyRoute&) const = default;
};
struct PayLinkRoute {
  app::PaymentLink link;
  bool operator==(const PayLinkRoute&) const = default;
};
using ScannedRoute = std::variant<CannotPayPage, SignInRoute, PayKeyRoute, PayLinkRoute>;

// `network` is the wallet facade's network name, `ownPeerId` this device's
// peer id ("" when unknown).
ScannedRoute routeOfScannedCode(std::string_view text, std::string_view network, std::string_view ownPeerId);

struct ScannedCodePorts {
  // The wallet facade: its network name, active wallet id ("" when none),
  // whether it finished starting, and the next active wallet id it announces.
  std::function<std::string()> network;
  std::function<std::string()> ownPeerId;
  std::function<std::string()> activeWalletId;
  std::function<bool()> walletsReady;
  std::function<Future<std::string>()> nextActiveWallet;
  // WalletQueryService::getWallet over the open wallet database; fails while
  // it is not open (the failure propagates).
  std::function<Future<std::optional<app::WalletInfo>>(std::string walletId)> readWallet;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;

  // The pages, each pushed as a full page on the navigator and awaited. The
  // cannot-pay page is given what `activeWallet` needs for its pay-anyway
  // actions through `activeWalletFor`.
  std::function<Future<CannotPayResult>(Navigator&, CannotPayPage)> showCannotPay;
  std::function<Future<void>(Navigator&, std::string challenge)> openSignIn;
  std::function<Future<void>(Navigator&, std::string walletId, std::string balance, std::string keyText,
                             bool acknowledged)>
      payPaymentKey;
  std::function<Future<void>(Navigator&, std::string walletId, std::string address)> sendToAddress;
  // The pay link screen; unset, such a code is logged and opens nothing.
  std::function<Future<void>(Navigator&, app::PaymentLink)> payLink;
};

// How long a starting wallet facade is waited for before "no active wallet".
inline constexpr Duration kActiveWalletWait = Duration::seconds(20);

// The active wallet with its spendable balance (zero without a stored row),
// waiting for a starting facade's first active wallet at most 20 seconds;
// none (after the "no active wallet" message) without one, or when `life`
// ended while waiting.
Future<std::optional<ActiveWallet>> activeWallet(ScannedCodePorts ports, LifeRef life);

// The cannot-pay page's pay-anyway actions: the pay screen to show in the
// page's place, or none (the page stays) without an active wallet or when
// the page closed meanwhile.
Future<std::optional<CannotPayResult>> payAddressAnyway(ScannedCodePorts ports, LifeRef page,
                                                        std::string address);
Future<std::optional<CannotPayResult>> payKeyAnyway(ScannedCodePorts ports, LifeRef page, std::string bareKey);

// Pushes the page and waits; a pay-anyway choice pushes that screen and
// gives none, "show my code" gives true, back gives none.
Future<std::optional<bool>> openCannotPay(Navigator& navigator, CannotPayPage page, ScannedCodePorts ports);

// True only when the user chose "show them my code instead". `life` is the
// calling page's (checked only after waiting for an active wallet).
Future<std::optional<bool>> openScannedCode(Navigator& navigator, std::string text, ScannedCodePorts ports,
                                            LifeRef life);

}  // namespace qm::ui
