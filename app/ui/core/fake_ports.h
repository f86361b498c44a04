/*
 * Most of these fakes answer at once from a value the test set. The file panels differ: their
 * futures stay open until the test calls answer(). The frame source needs a current event loop as
 * soon as it has a frame to play. Records are public and keep growing in call order.
 */
#pragma once

// Recording fakes of the platform ports, for screen models' tests and the
// screenshot scenes: each records what it was asked and answers what the test
// gives it, on the loop's clock.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/core/address_opener.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/device_locales.h"
#include "app/ui/core/file_panels.h"
#include "app/ui/core/frame_source.h"
#include "app/ui/core/haptics.h"
#include "app/ui/core/share_sheet.h"
#include "platform/async/timer.h"
#include "platform/log/duration.h"

namespace qm::ui {

// Holds one text as a desktop would and logs each setText() with its secret flag. userCopies()
// changes the text without a log entry, so a test can let it displace a sensitive text and then
// check that `clears` stays 0.
class FakeClipboardBackend final : public ClipboardBackend {
 public:
  struct Write {
    std::string text;
    bool secret = false;
  };

  std::string text() override { return text_; }
  void setText(const std::string& text, bool secret) override {
    text_ = text;
    writes.push_back(Write{text, secret});
  }
  void clear() override {
    text_.clear();
    ++clears;
  }

  // What the user copies from another program.
  void userCopies(const std::string& text) { text_ = text; }

  std::vector<Write> writes;
  // Counts calls to clear(), also those made while the text was already empty.
  std::size_t clears = 0;

 private:
  std::string text_;
};

// Several panels may be open at once. `requests` keeps its entries after an answer while the
// pending queue shrinks: after three calls and one answer, it holds 3 and openPanels() gives 2.
class FakeFilePanels final : public FilePanels {
 public:
  enum class Kind { Open, Save, Image };
  struct Request {
    Kind kind;
    std::string title;
    std::vector<FileFilter> filters;  // Open and Save; Image: one filter
    std::string proposedName;         // Save
  };

  Future<std::optional<std::string>> openFile(std::string title, std::vector<FileFilter> filters) override;
  Future<std::optional<std::string>> saveFile(std::string title, std::string proposedName,
                                              std::vector<FileFilter> filters = {}) override;
  Future<std::optional<std::string>> pickImage(std::string title, std::string filterLabel) override;

  // Answers the oldest open panel; false when none is open.
  bool answer(std::optional<std::string> path);
  std::size_t openPanels() const { return pending_.size(); }

  std::vector<Request> requests;

 private:
  Future<std::optional<std::string>> ask(Request request);
  std::deque<Completer<std::optional<std::string>>> pending_;
};

class FakeAddressOpenerBackend final : public AddressOpenerBackend {
 public:
  bool openUrl(const std::string& url) override {
    urls.push_back(url);
    return succeed;
  }
  bool openLocalFile(const std::string& path) override {
    files.push_back(path);
    return succeed;
  }

  std::vector<std::string> urls;
  std::vector<std::string> files;
  // When false, both calls report a refusal, yet the address or path is still recorded.
  bool succeed = true;
};

class FakeShareSheet final : public ShareSheet {
 public:
  Future<ShareOutcome> shareText(std::string text) override {
    texts.push_back(std::move(text));
    return makeReadyFuture(outcome);
  }

  std::vector<std::string> texts;
  // Read at each shareText() call, so a change affects later calls only.
  ShareOutcome outcome = ShareOutcome::Shared;
};

// Plays the given frames, one every `interval` on the loop's clock, while
// started; frames added later play after them.
class FakeFrameSource final : public FrameSource {
 public:
  // The first frame also waits one interval: at 33 ms, three frames come about 33, 66 and 99 ms
  // after start().
  explicit FakeFrameSource(std::vector<GreyFrame> frames, Duration interval = Duration::milliseconds(33))
      : queued_(frames.begin(), frames.end()), interval_(interval) {}
  ~FakeFrameSource() override { timer_.cancel(); }

  Future<void> start() override;
  Future<void> stop() override;
  void release() override;
  BroadcastStream<GreyFrame> frames() override { return controller_.stream(); }

  void addFrame(GreyFrame frame);
  bool started() const { return started_; }
  bool released() const { return released_; }
  // Counts successful calls, not changes of state: two in a row give 2, while one after release()
  // fails and is not counted.
  std::size_t starts = 0;
  std::size_t stops = 0;

 private:
  void playNext();

  std::deque<GreyFrame> queued_;
  Duration interval_;
  StreamController<GreyFrame> controller_;
  Timer timer_;
  // Stays true when the queue runs empty, which lets addFrame() resume playing.
  bool started_ = false;
  bool released_ = false;
};

class FakeHaptics final : public Haptics {
 public:
  void impact(HapticImpact impact) override { impacts.push_back(impact); }
  std::vector<HapticImpact> impacts;
};

class FakeDeviceLocales final : public DeviceLocales {
 public:
  explicit FakeDeviceLocales(std::vector<std::string> locales) : locales_(std::move(locales)) {}
  std::vector<std::string> preferred() const override { return locales_; }

 private:
  std::vector<std::string> locales_;
};

}  // namespace qm::ui
