/*
 * Works out the get-paid dialog's size and keeps a registry from navigator to dialog scope, which
 * a scope enters when built and leaves when destroyed.
 */
#include "app/ui/pay/model/get_paid_frame.h"

#include <algorithm>
#include <map>
#include <utility>

namespace qm::ui {

namespace get_paid_frame_detail {

std::map<const Navigator*, ReceiveDialogScope*>& scopes() {
  static std::map<const Navigator*, ReceiveDialogScope*> all;
  return all;
}

}  // namespace get_paid_frame_detail

DialogSize getPaidDialogSize(int windowWidth, int windowHeight) {
  DialogSize size;
  // A window 420 wide gives 420 - 80 = 340; one 300 wide would give 220 and is raised to 280.
  size.width = std::clamp(windowWidth - 2 * kGetPaidSideInset, kGetPaidMinWidth, kGetPaidWidth);
  size.height = std::min(windowHeight * 85 / 100, kGetPaidMaxHeight);
  return size;
}

ReceiveDialogScope::ReceiveDialogScope(const Navigator& navigator, std::function<void()> closeTop)
    : navigator_(&navigator), closeTop_(std::move(closeTop)) {
  get_paid_frame_detail::scopes()[navigator_] = this;
}

ReceiveDialogScope::~ReceiveDialogScope() {
  auto& all = get_paid_frame_detail::scopes();
  auto found = all.find(navigator_);
  // A newer scope on the same navigator replaces the entry, so an older one must not remove it
  // when destroyed.
  if (found != all.end() && found->second == this) all.erase(found);
}

ReceiveDialogScope* ReceiveDialogScope::maybeOf(const Navigator& navigator) {
  auto& all = get_paid_frame_detail::scopes();
  auto found = all.find(&navigator);
  return found == all.end() ? nullptr : found->second;
}

}  // namespace qm::ui
