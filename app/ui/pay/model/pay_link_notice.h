#pragma once

// The runs of a notice body: the highlight texts in bold, the rest plain.
// Highlights are matched literally and case-sensitively (a domain or a
// listed name comes from outside, so no character in it means anything),
// the longest first, so a longer highlight wins over a shorter one inside it.

#include <string>
#include <string_view>
#include <vector>

namespace qm::ui {

struct NoticeRun {
  std::string text;
  bool bold = false;
  bool operator==(const NoticeRun&) const = default;
};

// One plain run of the whole body without (non-empty) highlights; otherwise
// the body cut at each match, left to right, matches bold. Empty runs are
// left out, and an empty body gives one empty plain run.
std::vector<NoticeRun> noticeRuns(std::string_view body, const std::vector<std::string>& highlights);

}  // namespace qm::ui
