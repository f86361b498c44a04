/*
 * Defers building a sheet's content until the page factory is called.
 */
#include "app/ui/kit/adaptive_sheet.h"

#include "app/ui/kit/widget_page.h"

namespace qm::ui {

PageFactory modalPage(SheetBuilder builder, OverlayOptions options) {
  return [builder = std::move(builder), options = std::move(options)](const PageContext& context) -> std::unique_ptr<Page> {
    // The captures are not moved from, so the factory can run again.
    return std::make_unique<ModalPage>(builder(context), options);
  };
}

}  // namespace qm::ui
