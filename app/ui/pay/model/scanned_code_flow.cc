#include "app/ui/pay/model/scanned_code_flow.h"

#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/models/console_line.h"
#include "app/services/payment_key_text.h"
#include "app/services/scanned_code.h"
#include "app/ui/pay/model/send_flow.h"
#include "platform/bitcoin/chain_rules.h"

namespace qm::ui {

namespace scanned_code_flow_detail {

// The network's name as the catalogue writes it in the language shown.
std::string networkWord(const l10n::Catalogue& words, std::optional<std::string> network) {
  return l10n::networkText(words, network ? std::optional<std::string_view>(*network) : std::nullopt);
}

CannotPayPage pageOf(CannotPayWhy why) {
  CannotPayPage page;
  page.why = why;
  return page;
}

CannotPayPage otherNetwork(std::string theirs, std::string_view ours) {
  CannotPayPage page = pageOf(CannotPayWhy::otherNetwork);
  page.theirNetwork = std::move(theirs);
  page.ourNetwork = std::string(ours);
  return page;
}

}  // namespace scanned_code_flow_detail

using namespace scanned_code_flow_detail;

CannotPayTexts cannotPayTexts(const l10n::Catalogue& words, const CannotPayPage& page) {
  const l10n::AppLocalizations t(words);
  CannotPayTexts texts;
  texts.appBarTitle = t.payScannedTitle();
  switch (page.why) {
    case CannotPayWhy::address:
      texts.label = t.payCannotAddressLabel();
      texts.title = t.payCannotAddressTitle();
      texts.body = t.payCannotAddressBody();
      texts.code = page.address;
      texts.showMyCode = t.payShowMyCodeInstead();
      texts.payAddressAnyway = t.payAddressAnyway();
      break;
    case CannotPayWhy::otherNetwork:
      texts.label = t.payCannotNetworkLabel();
      texts.title = t.payCannotNetworkTitle(networkWord(t, page.theirNetwork));
      texts.body = t.payCannotNetworkBody(networkWord(t, page.ourNetwork));
      texts.warning = true;
      break;
    case CannotPayWhy::bareKey:
      texts.label = t.payCannotBareKeyLabel();
      texts.title = t.payKeyProbablyMainnet();
      texts.body = t.paymentKeyBareRefusal();
      texts.code = page.bareKey;
      texts.warning = true;
      texts.payKeyAnyway = t.payKeyPayAnyway();
      break;
    case CannotPayWhy::broken:
      texts.label = t.payCannotBrokenLabel();
      texts.title = t.payCannotBrokenTitle();
      texts.body = t.payCannotBrokenBody();
      break;
    case CannotPayWhy::ownCode:
      texts.label = t.payCannotOwnLabel();
      texts.title = t.payCannotOwnTitle();
      texts.body = t.payCannotOwnBody();
      break;
    case CannotPayWhy::other:
      texts.label = t.payCannotOtherLabel();
      texts.title = t.payCannotOtherTitle();
      texts.body = t.payCannotOtherBody();
      break;
  }
  return texts;
}

ScannedRoute routeOfScannedCode(std::string_view text, std::string_view network, std::string_view ownPeerId) {
  const app::ScannedCode::Kind kind = app::ScannedCode::classify(text);
  if (std::holds_alternative<app::OtherCode>(kind)) return pageOf(CannotPayWhy::other);
  if (std::holds_alternative<app::BrokenPaymentLinkCode>(kind)) return pageOf(CannotPayWhy::broken);
  if (const auto* signIn = std::get_if<app::SignInCode>(&kind)) return SignInRoute{signIn->challenge};
  if (const auto* address = std::get_if<app::AddressCode>(&kind)) {
    // A "1" address is a main-network one; "m" and "n" serve every test
    // network, regtest included.
    const bool theirsMain = !address->address.empty() && address->address.front() == '1';
    if (theirsMain == bsv::NetworkName::isMainnet(network)) {
      CannotPayPage page = pageOf(CannotPayWhy::address);
      page.address = address->address;
      return page;
    }
    return otherNetwork(theirsMain ? "mainnet" : "testnet", network);
  }
  if (const auto* key = std::get_if<app::PaymentKeyCode>(&kind)) {
    if (key->key.network) {
      if (app::PaymentKeyText::mismatch(key->key, network)) return otherNetwork(*key->key.network, network);
      return PayKeyRoute{app::PaymentKeyText::networkName(*key->key.network) + ":" + key->key.key};
    }
    if (app::PaymentKeyText::refusesBareKey(key->key, network)) {
      CannotPayPage page = pageOf(CannotPayWhy::bareKey);
      page.bareKey = key->key.key;
      return page;
    }
    return PayKeyRoute{key->key.key};
  }
  const auto& link = std::get<app::PaymentLinkCode>(kind).link;
  if (link.mismatch(network)) return otherNetwork(link.network(), network);
  // A link naming only a payment key is never the own code.
  if (link.peerId() && !ownPeerId.empty() && *link.peerId() == ownPeerId) return pageOf(CannotPayWhy::ownCode);
  return PayLinkRoute{link};
}

Future<std::optional<ActiveWallet>> activeWallet(ScannedCodePorts ports, LifeRef life) {
  std::string id = ports.activeWalletId ? ports.activeWalletId() : std::string();
  if (id.empty() && ports.walletsReady && !ports.walletsReady() && ports.nextActiveWallet) {
    auto atDeadline = [&ports]() -> Future<std::string> {
      return makeReadyFuture(ports.activeWalletId ? ports.activeWalletId() : std::string());
    };
    Future<std::string> next = timeout(ports.nextActiveWallet(), kActiveWalletWait,
                                       std::function<Future<std::string>()>(atDeadline));
    id = co_await next;
    if (!life.alive()) co_return std::nullopt;
  }
  if (!id.empty()) {
    Future<std::optional<app::WalletInfo>> read = ports.readWallet(id);
    std::optional<app::WalletInfo> wallet = co_await read;
    ActiveWallet record;
    record.id = id;
    if (wallet && wallet->availableSats.fitsInt64()) record.available = wallet->availableSats.toInt64();
    co_return record;
  }
  const l10n::AppLocalizations t(ports.formats().words());
  ports.snacks.show(briefMessage(t.sendNoActiveWallet()));
  co_return std::nullopt;
}

Future<std::optional<CannotPayResult>> payAddressAnyway(ScannedCodePorts ports, LifeRef page,
                                                        std::string address) {
  Future<std::optional<ActiveWallet>> waiting = activeWallet(ports, page);
  std::optional<ActiveWallet> wallet = co_await waiting;
  if (!wallet || !page.alive()) co_return std::nullopt;
  co_return CannotPayResult(PayAddressInstead{wallet->id, std::move(address)});
}

Future<std::optional<CannotPayResult>> payKeyAnyway(ScannedCodePorts ports, LifeRef page, std::string bareKey) {
  Future<std::optional<ActiveWallet>> waiting = activeWallet(ports, page);
  std::optional<ActiveWallet> wallet = co_await waiting;
  if (!wallet || !page.alive()) co_return std::nullopt;
  co_return CannotPayResult(PayKeyInstead{wallet->id, std::to_string(wallet->available), std::move(bareKey), true});
}

Future<std::optional<bool>> openCannotPay(Navigator& navigator, CannotPayPage page, ScannedCodePorts ports) {
  Future<CannotPayResult> shown = ports.showCannotPay(navigator, std::move(page));
  CannotPayResult result = co_await shown;
  if (std::holds_alternative<ShowMyCode>(result)) co_return true;
  if (const auto* address = std::get_if<PayAddressInstead>(&result)) {
    Future<void> pushed = ports.sendToAddress(navigator, address->walletId, address->address);
    co_await pushed;
  } else if (const auto* key = std::get_if<PayKeyInstead>(&result)) {
    Future<void> pushed = ports.payPaymentKey(navigator, key->walletId, key->balance, key->keyText, key->acknowledged);
    co_await pushed;
  }
  co_return std::nullopt;
}

Future<std::optional<bool>> openScannedCode(Navigator& navigator, std::string text, ScannedCodePorts ports,
                                            LifeRef life) {
  const std::string network = ports.network ? ports.network() : std::string();
  const std::string peerId = ports.ownPeerId ? ports.ownPeerId() : std::string();
  ScannedRoute route = routeOfScannedCode(text, network, peerId);
  if (auto* page = std::get_if<CannotPayPage>(&route)) {
    Future<std::optional<bool>> shown = openCannotPay(navigator, std::move(*page), ports);
    co_return co_await shown;
  }
  if (auto* signIn = std::get_if<SignInRoute>(&route)) {
    Future<void> sheet = ports.openSignIn(navigator, std::move(signIn->challenge));
    co_await sheet;
    co_return std::nullopt;
  }
  if (auto* key = std::get_if<PayKeyRoute>(&route)) {
    Future<std::optional<ActiveWallet>> waiting = activeWallet(ports, life);
    std::optional<ActiveWallet> wallet = co_await waiting;
    if (!wallet) co_return std::nullopt;
    Future<void> pushed =
        ports.payPaymentKey(navigator, wallet->id, std::to_string(wallet->available), std::move(key->keyText), false);
    co_await pushed;
    co_return std::nullopt;
  }
  auto& link = std::get<PayLinkRoute>(route).link;
  if (!ports.payLink) {
    app::consoleLine("[ScannedCode] payment link not opened: no payment-link screen yet");
    co_return std::nullopt;
  }
  Future<void> pushed = ports.payLink(navigator, std::move(link));
  co_await pushed;
  co_return std::nullopt;
}

}  // namespace qm::ui
