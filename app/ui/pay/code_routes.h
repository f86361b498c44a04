#pragma once

// The pages of codes that come in, made over the registry as it stands when
// each opens, and their entries: the shell's pay-a-payment-key entry, the
// scanned-code flow and the deep-link service's two openers.
//
// The scanner's camera, decoder and image readers are the caller's (the
// program gives app/ui/qr's); parts left empty leave the page without them.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/services/deep_link_router.h"
#include "app/ui/core/navigator.h"
#include "app/ui/pay/model/qr_scanner_model.h"
#include "app/ui/pay/model/scanned_code_flow.h"
#include "app/ui/pay/pay_link_routes.h"
#include "app/ui/pay/pay_routes.h"

namespace qm::ui {

// What the scanner is given: a camera and a decoder (none: none).
struct ScannerParts {
  std::function<std::shared_ptr<FrameSource>()> camera;
  std::shared_ptr<const QrDecoder> decoder;
  // The image file the user picks and the clipboard's image, read to grey
  // (none: they give nothing).
  std::function<Future<ImageRead>()> pickImage;
  std::function<Future<ImageRead>()> pasteImage;
};

Route<NoResult> payPaymentKeyRoute(PayPageParts parts, ScannerParts scanner, std::string walletId,
                                   std::string balance, std::optional<std::string> initialKey, bool acknowledged);
// Closes with the accepted text, or none.
Route<std::optional<std::string>> qrScannerRoute(PayPageParts parts, ScannerParts scanner, ScanMode mode);
Route<CannotPayResult> cannotPayRoute(PayPageParts parts, ScannedCodePorts ports, CannotPayPage page);

// The scanned-code flow's ports over the registry and the pages above; the
// sign-in opener is `openSignIn` (none: sign-in codes open nothing); a
// payment link opens the pay link screen with `blocking`.
ScannedCodePorts scannedCodePorts(PayPageParts parts, ScannerParts scanner,
                                  std::function<Future<void>(Navigator&, std::string)> openSignIn,
                                  PayLinkBlocking blocking = {});

// Opens the sign-in consent for `text` (a sign-in link or its challenge) as
// the kit's adaptive sheet over `navigator`'s pane, over the registry's
// sign-in service and URL opener; without a sign-in service it opens
// nothing. Completes when the sheet closes.
Future<void> openSignInSheet(PayPageParts parts, Navigator& navigator, std::string text);

// Fills the shell's pay-a-payment-key entry.
void connectCodeScreens(ShellRoutes& routes, PayPageParts parts, ScannerParts scanner = {});

// The deep-link service's screens: a payment link runs the scanned-code flow
// on the root navigator, a sign-in challenge the consent. `root` is the
// window's navigator, none while there is none.
class CodeDeepLinks final : public app::DeepLinkScreens {
 public:
  CodeDeepLinks(std::function<Navigator*()> root, ScannedCodePorts ports,
                std::function<void(std::function<void()>)> afterFrame);
  bool hasScreen() const override { return root_() != nullptr; }
  void openSignInConsent(std::string challenge) override;
  void openScannedCode(std::string text) override;
  void afterNextFrame(std::function<void()> call) override { afterFrame_(std::move(call)); }

  // Over the registry: payment links through the scanned-code flow with
  // `scanner` (their page offers blocking through `blocking`), sign-in
  // challenges through `openSignInSheet`.
  static std::shared_ptr<CodeDeepLinks> over(PayPageParts parts, ScannerParts scanner,
                                             std::function<Navigator*()> root,
                                             std::function<void(std::function<void()>)> afterFrame,
                                             PayLinkBlocking blocking = {});

 private:
  std::function<Navigator*()> root_;
  ScannedCodePorts ports_;
  std::function<void(std::function<void()>)> afterFrame_;
  Lifetime life_;
};

}  // namespace qm::ui
