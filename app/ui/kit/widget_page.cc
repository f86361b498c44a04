/*
 * Wraps widget builders as page factories; a page being destroyed hides its widget at once, unless
 * that is already gone.
 */
#include "app/ui/kit/widget_page.h"

namespace qm::ui {

WidgetPage::~WidgetPage() {
  if (widget_) {
    widget_->hide();
    widget_->deleteLater();
  }
}

PageFactory widgetPage(std::function<QWidget*(const PageContext&)> build) {
  return [build = std::move(build)](const PageContext& context) -> std::unique_ptr<Page> {
    return std::make_unique<WidgetPage>(build(context));
  };
}

}  // namespace qm::ui
