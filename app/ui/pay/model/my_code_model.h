#pragma once

// `MyCodeModel`: the get-paid dialog's first page without Qt. It loads the
// record once, names the wallet the dialog was opened for (publishing that
// wallet's payment anchor, which offline payments into it need), follows
// the wallet chooser and the audience switch, watches for arrivals and
// announces one only while its page is on top of its navigator.
//
// Use on the user-interface loop's thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/pay/model/my_code_data.h"
#include "app/ui/pay/model/payment_arrivals.h"

namespace qm::l10n {
class Formats;
}

namespace qm::ui {

struct CodeCardTexts {
  std::string name;
  std::string subtitle;
  std::optional<std::string> code;
  std::string message;
  std::string codeName;
  std::vector<std::string> chips;
  // The wallet chip's label and tooltip (quillmoor with a known wallet).
  std::optional<std::string> walletChip;
  std::string walletChipTip;
};

class MyCodeModel : public app::ListenableService {
 public:
  struct Deps {
    std::function<Future<MyCodeData>()> load;
    std::function<Future<std::optional<app::WalletInfo>>(std::string walletId)> getWallet;
    // Waits for the publication; its outcome is ignored. Unset: no service.
    std::function<Future<void>(std::string walletId)> publishAnchor;
    std::function<std::shared_ptr<const app::IdentityAccount>()> identity;
    PaymentArrivals::Deps arrivals;
    // Whether the page is the top page of its navigator.
    std::function<bool()> isTop;
    std::function<void(ReceivedPayment)> showReceived;
  };

  MyCodeModel(std::optional<std::string> walletId, CodeAudience audience, Deps deps, LifeRef life);

  Future<void> open();
  // A wallet picked in the chooser.
  Future<void> choose(std::string walletId, std::optional<std::string> walletName);
  void setAudience(CodeAudience audience);

  const std::optional<MyCodeData>& data() const { return data_; }
  CodeAudience audience() const { return audience_; }
  // The code for the audience: the signed link (unsigned until signed) or
  // the key's text.
  std::optional<std::string> code();
  CodeCardTexts card(const l10n::Formats& formats);
  std::string hint(const l10n::Formats& formats) const;
  std::optional<std::string> secondHint(const l10n::Formats& formats) const;
  bool buttonsEnabled() { return code().has_value(); }
  // The wallet the address code opens for.
  std::optional<std::string> addressWalletId() const;
  void dispose();

 private:
  void onArrival(ReceivedPayment payment);

  std::optional<std::string> walletId_;
  CodeAudience audience_;
  Deps deps_;
  LifeRef life_;
  std::optional<MyCodeData> data_;
  std::unique_ptr<PaymentArrivals> arrivals_;
};

}  // namespace qm::ui
