#pragma once

// What several fuzz targets (*_fuzz.cc) need beside their property checks:
// quiet logs, a folder of their own for readers that work on files, and a
// reader that takes an input apart into the choices and messages of a
// script. Header-only, so a target needs nothing but its folder's library.
//
//   extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
//     qm::testing::fuzzQuietLogs();
//     const std::filesystem::path dir = qm::testing::fuzzScratch();  // empty
//     ...
//   }

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/log/logger.h"
#include "testing/removed_at_exit.h"

namespace qm::testing {

// Drops every log record written on the calling thread, and, by switching
// the root logger off, spares the formatting of any record from a logger
// without a level of its own on every other thread. A reader that logs each
// rejected input would otherwise spend most of a run writing to the console.
// Cheap after the first call on a thread.
inline void fuzzQuietLogs() {
  thread_local std::unique_ptr<ScopedLogSink> quiet = [] {
    Logger::root().setLevel(Level::OFF);
    LogSink drop;
    drop.minimumLevel = Level::OFF;
    drop.write = [](const std::string&) {};
    return std::make_unique<ScopedLogSink>(std::move(drop));
  }();
}

// A folder of this process's own, under the temporary folder: made on the
// first call, emptied on every call (so no input sees what the one before it
// left), and removed however the process ends: by its own end where its exit
// handlers run, else by a watcher once it has gone (libFuzzer ends a target
// it stops, on an interrupt, a time-out or a crash, with _Exit, past every
// exit handler). Two fuzzers running at once never share it. Aborts when it
// cannot be made or emptied, since every later input would then fail for a
// reason of the machine's, not of the input.
class FuzzScratch {
 public:
  static FuzzScratch& instance() {
    static FuzzScratch scratch;
    return scratch;
  }

  const std::filesystem::path& path() const { return path_; }

  // Empties the folder and returns it.
  const std::filesystem::path& fresh() {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
    if (ec || !fs::is_empty(path_, ec) || ec) fail("cannot empty");
    return path_;
  }

  ~FuzzScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  FuzzScratch(const FuzzScratch&) = delete;
  FuzzScratch& operator=(const FuzzScratch&) = delete;

 private:
  FuzzScratch() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) fail("no temporary folder for");
    path_ = base / ("qm-fuzz-" + std::to_string(::getpid()));
    // A folder of that name is one a finished process with the same id left
    // behind after a crash.
    fs::remove_all(path_, ec);
    if (!fs::create_directories(path_, ec) || ec) fail("cannot make");
    removeWhenProcessEnds(path_.string());
  }

  [[noreturn]] void fail(const char* what) const {
    std::fprintf(stderr, "fuzz scratch folder: %s %s\n", what, path_.c_str());
    std::abort();
  }

  std::filesystem::path path_;
};

// The scratch folder, emptied.
inline const std::filesystem::path& fuzzScratch() { return FuzzScratch::instance().fresh(); }

// An input read front to back as a script: choices, numbers and pieces of
// bytes. Past the end every read gives zero or nothing, so every input is a
// whole script and a mutation that cuts one short still runs.
class FuzzReader {
 public:
  FuzzReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }
  std::size_t remaining() const { return size_ - at_; }

  std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
  // Two bytes, big-endian (read one after the other: the operands of `|`
  // have no order of their own).
  std::uint16_t u16() {
    const std::uint8_t high = byte();
    const std::uint8_t low = byte();
    return static_cast<std::uint16_t>((high << 8) | low);
  }
  // One of `count` choices (count > 0).
  std::size_t choice(std::size_t count) { return byte() % count; }
  // A length of at most `most`, from two bytes.
  std::size_t length(std::size_t most) { return u16() % (most + 1); }
  // A piece of at most `most` bytes, its length first.
  std::vector<std::uint8_t> bytes(std::size_t most) { return take(length(most)); }
  std::string text(std::size_t most) {
    const std::vector<std::uint8_t> b = bytes(most);
    return std::string(b.begin(), b.end());
  }
  // A piece read as Latin-1 and written as UTF-8: always well-formed, so it
  // can go into JSON, and not only ASCII.
  std::string utf8(std::size_t most) {
    std::string out;
    for (std::uint8_t b : bytes(most)) {
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
      } else {
        out.push_back(static_cast<char>(0xC0 | (b >> 6)));
        out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
      }
    }
    return out;
  }
  // What is left, taken whole.
  std::vector<std::uint8_t> rest() { return take(remaining()); }
  std::string restText() {
    const std::vector<std::uint8_t> b = rest();
    return std::string(b.begin(), b.end());
  }

 private:
  std::vector<std::uint8_t> take(std::size_t n) {
    n = std::min(n, remaining());
    std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace qm::testing
