/*
 * Cuts a notice body into plain and bold runs in one scan from left to right, trying the
 * highlights at each position.
 */
#include "app/ui/pay/model/pay_link_notice.h"

#include <algorithm>

namespace qm::ui {

std::vector<NoticeRun> noticeRuns(std::string_view body, const std::vector<std::string>& highlights) {
  std::vector<std::string> wanted;
  for (const std::string& text : highlights) {
    // An empty highlight would match everywhere without moving `at` forward, and the scan would
    // never end.
    if (!text.empty()) wanted.push_back(text);
  }
  // Longest first; equal lengths keep their given order, as an alternation
  // would try them.
  std::stable_sort(wanted.begin(), wanted.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  if (wanted.empty()) return {NoticeRun{std::string(body), false}};
  std::vector<NoticeRun> runs;
  std::size_t plainFrom = 0;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::string* hit = nullptr;
    for (const std::string& text : wanted) {
      // `compare` stops at the body's end, so a highlight longer than the rest simply does not
      // match.
      if (body.compare(at, text.size(), text) == 0) {
        hit = &text;
        break;
      }
    }
    if (hit == nullptr) {
      ++at;
      continue;
    }
    // With "ab" and "ab.c" in "Pay ab.c now", the match at 4 gives plain "Pay ", then bold "ab.c",
    // and the scan goes on at 8.
    if (at > plainFrom) runs.push_back(NoticeRun{std::string(body.substr(plainFrom, at - plainFrom)), false});
    runs.push_back(NoticeRun{*hit, true});
    at += hit->size();
    plainFrom = at;
  }
  if (plainFrom < body.size()) runs.push_back(NoticeRun{std::string(body.substr(plainFrom)), false});
  if (runs.empty()) runs.push_back(NoticeRun{std::string(), false});
  return runs;
}

}  // namespace qm::ui
