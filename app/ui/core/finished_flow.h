#pragma once

// `FinishedFlowPage`: the last page of a flow (an import that failed or
// ended) says when its flow is over. A pane left with such a page on top
// drops the flow, so the pane's own row (its name in the sidebar, the menu)
// opens the pane's first page, as it says, and not the end of a flow that
// nothing can go on from. Pages implement it beside their `Page` base. Use
// on the user-interface loop's thread.

namespace qm::ui {

class FinishedFlowPage {
 public:
  virtual ~FinishedFlowPage() = default;
  virtual bool flowFinished() const = 0;
};

}  // namespace qm::ui
