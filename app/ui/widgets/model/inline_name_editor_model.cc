/*
 * Moves a name between shown, edited in `field_` and pending in `pending_`. `commit` ends the
 * editing and hands the trimmed text to `rename`, which awaits the owner's action. A failure
 * clears the pending name there; after a success `setCurrentName` does so when the owner shows the
 * same name.
 */
#include "app/ui/widgets/model/inline_name_editor_model.h"

#include <string_view>

#include "app/ui/widgets/model/characters.h"

namespace qm::ui {

namespace {

// Cuts ASCII white space at both ends: " Main " has its first other character at 1 and its last at
// 4, so 4 remain; a blank text gives an empty one.
std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

}  // namespace

InlineNameEditorModel::InlineNameEditorModel(std::string currentName, int maxLength, Rename rename,
                                             OnError onError)
    : current_(std::move(currentName)), maxLength_(maxLength), rename_(std::move(rename)), onError_(std::move(onError)) {}

InlineNameEditorModel::~InlineNameEditorModel() = default;

void InlineNameEditorModel::changed() {
  if (onChange) onChange();
}

bool InlineNameEditorModel::edit() {
  if (editing_ || pending_) return false;
  field_ = current_;
  editing_ = true;
  changed();
  return true;
}

void InlineNameEditorModel::setFieldText(std::string text) { field_ = std::string(firstCharacters(text, maxLength_)); }

void InlineNameEditorModel::cancel() {
  if (!editing_) return;
  editing_ = false;
  changed();
}

void InlineNameEditorModel::setHovered(bool hovered) {
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  changed();
}

void InlineNameEditorModel::setCurrentName(std::string name) {
  current_ = std::move(name);
  if (pending_ && *pending_ == current_) pending_.reset();
  changed();
}

void InlineNameEditorModel::commit() {
  // Submitting may be followed by a loss of focus; that second call ends here.
  if (!editing_) return;
  std::string name = trimmed(field_);
  editing_ = false;
  changed();
  if (name.empty() || name == current_) return;
  pending_ = name;
  changed();
  rename(std::move(name));
}

Future<void> InlineNameEditorModel::rename(std::string name) {
  // Taken before the wait, since the editor may be destroyed during it; `life` belongs to the
  // coroutine, so asking it touches no member.
  const LifeRef life = life_.ref();
  Future<std::optional<std::string>> done = rename_(std::move(name));
  const std::optional<std::string> error = co_await done;
  if (!life.alive() || !error) co_return;
  pending_.reset();
  changed();
  if (onError_) onError_(*error);
}

}  // namespace qm::ui
