/*
 * Makes the routes that open the wallet import forms and the derivation path explorer. A route
 * carries a page factory with its own copies of what it needs; the model and the view are built
 * only when that factory runs with a `PageContext`. The three forms share one template and differ
 * in their view, model and route name. The explorer has a factory of its own, which
 * `connectExplorePaths` hangs into the shell's routes.
 */
#include "app/ui/wallet/import_routes.h"

#include <QtCore/QPointer>

#include "app/services/bitcoin_wallet_service.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/wallet/explore_derivation_paths_view.h"
#include "app/ui/wallet/import_form_views.h"
#include "app/ui/widgets/error_message.h"
#include "app/ui/widgets/model/network_state.h"

namespace qm::ui {

namespace {

// Falls back to "main" when there are no services, no wallet service, or the service reports an
// empty network. It is called from the page factories, so a page gets the network in use when it
// is opened, not when its route was made.
std::string networkOf(Services* services) {
  auto facade = services != nullptr ? services->read<app::BitcoinWalletService>() : nullptr;
  return facade && !facade->network().empty() ? facade->network() : std::string("main");
}

// The deps of a form, its error messages shown over `anchor` once the view
// exists.
ImportFormDeps formDeps(const ImportFormParts& parts, ConfirmImport confirm, RunImport run,
                        std::shared_ptr<QPointer<QWidget>> anchor) {
  ImportFormDeps deps;
  deps.networkName = networkOf(parts.services);
  deps.confirm = std::move(confirm);
  deps.run = std::move(run);
  deps.clipboard = parts.clipboard;
  deps.snacks = parts.snacks;
  deps.formats = parts.formats;
  Services* services = parts.services;
  // Without services `deps.network` keeps its default.
  if (services != nullptr) deps.network = networkStateSourceOver(*services);
  auto formats = parts.formats;
  // `anchor` is read when an error is shown, not when the deps are made, since the view does not
  // exist yet at that point. `services` is a raw pointer and must outlive the model holding this
  // closure; when it is null, errors show nothing.
  deps.showError = [anchor, services, formats](const SnackHandle& snacks, const std::exception_ptr& error,
                                               const std::string& lead) {
    if (services == nullptr) return;
    snacks.show(errorSnackBar(anchor->data(), *services, formats, error, lead));
  };
  return deps;
}

// `View` and `Model` appear in no parameter, so callers must name them. `Model` is built from the
// deps and the page's life, `View` from the model, the banner and the formats.
template <class View, class Model>
Route<NoResult> formRoute(std::string_view name, ImportFormParts parts, ImportBannerFactory banner,
                          ConfirmImport confirm, RunImport run) {
  PageFactory page = [parts, banner, confirm, run](const PageContext& context) -> std::unique_ptr<Page> {
    // Breaks a circle: the model needs `showError`, which needs the view, which needs the model.
    // The empty pointer is shared first and filled once the view exists; as a QPointer it turns
    // null if the view is deleted, so a late error finds no dangling widget.
    auto anchor = std::make_shared<QPointer<QWidget>>();
    auto model = std::make_unique<Model>(formDeps(parts, confirm, run, anchor), context.life);
    auto* view = new View(std::move(model), banner, parts.formats);
    *anchor = view;
    return std::make_unique<WidgetPage>(view);
  };
  return Route<NoResult>{std::string(name), std::move(page), nullptr};
}

}  // namespace

Route<NoResult> importMnemonicRoute(ImportFormParts parts, ImportBannerFactory banner, ConfirmImport confirm,
                                    RunImport run) {
  return formRoute<ImportMnemonicView, ImportMnemonicModel>(kImportMnemonicRouteName, std::move(parts),
                                                            std::move(banner), std::move(confirm), std::move(run));
}

Route<NoResult> importWifRoute(ImportFormParts parts, ImportBannerFactory banner, ConfirmImport confirm, RunImport run) {
  return formRoute<ImportWifView, ImportWifModel>(kImportWifRouteName, std::move(parts), std::move(banner),
                                                  std::move(confirm), std::move(run));
}

Route<NoResult> importXprivRoute(ImportFormParts parts, ImportBannerFactory banner, ConfirmImport confirm,
                                 RunImport run) {
  return formRoute<ImportXprivView, ImportXprivModel>(kImportXprivRouteName, std::move(parts), std::move(banner),
                                                      std::move(confirm), std::move(run));
}

Route<NoResult> explorePathsRoute(ImportFormParts parts, std::shared_ptr<host::SecureStorage> keychain,
                                  ExplorerImportPorts ports, std::string walletId, std::string walletName) {
  PageFactory page = [parts, keychain, ports, walletId, walletName](const PageContext& context) -> std::unique_ptr<Page> {
    ExploreDerivationPathsModel::Deps deps;
    deps.networkName = networkOf(parts.services);
    // The model gets a bare pointer; the shared pointer captured by the factory keeps the storage
    // alive only as long as the factory itself exists.
    deps.keychain = keychain.get();
    // Each run asks the build's block explorer, through a source of its own
    // closed when the run ends (the model's default).
    if (ports.confirm && ports.run) {
      // Both ports are factories bound to this page's navigator. They are taken together or not at
      // all: with only one of them given, both deps keep their defaults.
      deps.confirm = ports.confirm(context.navigator);
      deps.run = ports.run(context.navigator);
    }
    deps.snacks = parts.snacks;
    deps.formats = parts.formats;
    auto model = std::make_unique<ExploreDerivationPathsModel>(walletId, walletName, std::move(deps), context.life);
    // Taken before the move below; moving a unique_ptr leaves the object where it is, so this
    // stays valid while the view keeps the model.
    ExploreDerivationPathsModel* started = model.get();
    auto* view = new ExploreDerivationPathsView(std::move(model), ports.banner, parts.formats);
    // Called only after the view is built over the model, so nothing the load changes can come
    // before the view's constructor has run.
    started->loadKey();
    return std::make_unique<WidgetPage>(view);
  };
  return wideRoute<NoResult>(std::move(page));
}

void connectExplorePaths(ShellRoutes& routes, ImportFormParts parts, std::shared_ptr<host::SecureStorage> keychain,
                         ExplorerImportPorts ports) {
  // Without a keychain `routes.explorePaths` is left as it was, not cleared.
  if (!keychain) return;
  // Everything is captured by copy, because the shell may call this long after
  // `connectExplorePaths` has returned.
  routes.explorePaths = [parts, keychain, ports](const std::string& walletId, const std::string& name) -> AnyRoute {
    return explorePathsRoute(parts, keychain, ports, walletId, name);
  };
}

}  // namespace qm::ui
