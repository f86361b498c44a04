#pragma once

// `InlineNameEditorModel`: a name shown as text that becomes a field in
// place when clicked (the wallet's name on its detail page). The editor
// stores no name: it asks its owner to rename, shows the new name dimmed with
// a spinner until the owner shows that name, and hands a failure text back.
//
// Editing starts only from the display with no rename pending. Submitting
// and leaving the field both commit: a blank text or the current name (after
// trimming) changes nothing and calls no action. Escape cancels, and leaving
// the field afterwards commits nothing, since editing has already ended. A
// rename that fails shows the old name again at once and passes its text to
// the error action; one that succeeds keeps the pending name until the owner
// shows it.

#include <functional>
#include <optional>
#include <string>

#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"

namespace qm::ui {

class InlineNameEditorModel {
 public:
  // Completes with an error text, or none on success.
  using Rename = std::function<Future<std::optional<std::string>>(std::string)>;
  using OnError = std::function<void(std::string)>;

  static constexpr int kGap = 6;
  static constexpr int kSpinnerSize = 12;
  static constexpr double kSpinnerLineWidth = 1.5;
  static constexpr int kPencilSize = 15;
  static constexpr int kPencilFadeMs = 120;
  static constexpr int kTooltipDelayMs = 600;
  static constexpr int kMinFieldWidth = 120;
  static constexpr double kPendingOpacity = 0.6;

  InlineNameEditorModel(std::string currentName, int maxLength, Rename rename, OnError onError);
  ~InlineNameEditorModel();
  InlineNameEditorModel(const InlineNameEditorModel&) = delete;
  InlineNameEditorModel& operator=(const InlineNameEditorModel&) = delete;

  // Runs after every change of what the editor shows.
  std::function<void()> onChange;

  // --- What shows -----------------------------------------------------------
  bool editing() const { return editing_; }
  bool hovered() const { return hovered_; }
  const std::optional<std::string>& pendingName() const { return pending_; }
  const std::string& currentName() const { return current_; }
  // The pending name when there is one, else the current one.
  const std::string& shownName() const { return pending_ ? *pending_ : current_; }
  // 0.6 while a name is pending, else 1.
  double nameOpacity() const { return pending_ ? kPendingOpacity : 1.0; }
  bool showsSpinner() const { return pending_.has_value(); }
  // The pencil's opacity to fade toward: 1 while hovered (and nothing
  // pending), else 0.
  double pencilTarget() const { return hovered_ && !pending_ ? 1.0 : 0.0; }
  // A text cursor over the name, the plain arrow while a name is pending.
  bool textCursor() const { return !pending_; }
  int maxLength() const { return maxLength_; }
  // The field's text while editing.
  const std::string& fieldText() const { return field_; }

  // --- Input ----------------------------------------------------------------
  // Starts editing with the current name in the field, all of it selected;
  // false, and nothing changes, while editing or while a rename is pending.
  bool edit();
  // The text the user typed; cut to maxLength characters.
  void setFieldText(std::string text);
  // The done action or Enter.
  void submit() { commit(); }
  // The field lost the keyboard focus.
  void focusLost() { commit(); }
  // Escape: ends editing without renaming.
  void cancel();
  void setHovered(bool hovered);
  // The owner shows a (new) current name; a pending name equal to it ends.
  void setCurrentName(std::string name);

 private:
  void commit();
  Future<void> rename(std::string name);
  void changed();

  std::string current_;
  int maxLength_;
  Rename rename_;
  OnError onError_;
  bool editing_ = false;
  bool hovered_ = false;
  std::optional<std::string> pending_;
  std::string field_;
  Lifetime life_;
};

}  // namespace qm::ui
