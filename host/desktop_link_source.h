#pragma once

// The links this desktop hands the program: the desktop starts
// "quillmoor <link>" for a "quillmoor:" link (the scheme its .desktop file
// registers), so a link arrives on the command line; and a second start
// beside a running program hands its link to it over a local socket and
// exits. The socket lives in the runtime folder, which two starts of one
// user need not share (one from a terminal without XDG_RUNTIME_DIR): what
// keeps a second program off a profile is the profile's lock
// (platform/host/home_lock.h), taken before the socket is claimed.
//
// The socket lives in the program's temporary folder (under the user's
// runtime folder, itself private to the user) with mode 0600, and a
// connection from another user is closed unread. A link goes the other way
// only to this user's own socket in a folder private to the user, and only
// once the kernel says the listener is this user's: without
// XDG_RUNTIME_DIR the folder is in the shared /tmp, where another user may
// have made it first. A connection carries one
// link: four bytes of big-endian length, then that many bytes, at most
// 4,096; it gets no answer. A longer length, a connection silent for 5
// seconds and bytes cut short are dropped with one line. What arrives is
// only text handed to the deep-link router, which reads and checks it as it
// does every link; nothing here acts on a link.
//
// Every operation on the socket starts through ioDispatch on the loop's
// io_context, and every completion runs as a task of the loop.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/deep_link_router.h"
#include "platform/async/future.h"
#include "platform/log/duration.h"

namespace qm::host {

// The link on the command line: the first argument whose scheme is
// "quillmoor" (any case), or none.
std::optional<std::string> deepLinkArgument(const std::vector<std::string>& arguments);

// Where the running program listens: "links.socket" in `temporary`.
std::filesystem::path linkSocketPath(const std::filesystem::path& temporary);

// Hands `link` to the program listening on `socket` (a connection and
// nothing sent when there is no link). True when one listened; false when
// none does, or when what is there is not this user's own: a folder that
// fails Folders::checkPrivateFolder, a socket file of another user or none,
// a listener of another user (nothing is sent then). A link over 4,096
// bytes is not sent (one line says so).
Future<bool> forwardLink(std::filesystem::path socket, std::optional<std::string> link);

// One forwarded link as it travels: four bytes of big-endian length, then
// the link.
std::string linkFrame(std::string_view link);
// The length the first four bytes of a frame announce, or none when it is
// over 4,096 bytes (the connection is then dropped unread).
std::optional<std::size_t> linkFrameLength(std::span<const std::uint8_t, 4> head);

class DesktopLinkSource final : public app::DeepLinkSource {
 public:
  static constexpr std::size_t kMaxLinkBytes = 4096;
  static constexpr Duration kQuietTimeout = Duration::seconds(5);

  // Claims `socket` for this program: when another program listens there,
  // hands it `link` and gives null (this start should exit); otherwise
  // removes a socket an ended run left, listens there and gives the source
  // with `link` as the opening link. Throws when the path is no socket of
  // this user, or cannot be listened on.
  static Future<std::shared_ptr<DesktopLinkSource>> claim(std::filesystem::path socket,
                                                          std::optional<std::string> link);
  ~DesktopLinkSource() override;

  Future<std::optional<std::string>> initialLink() override;
  // Links that arrived before are handed over first, in order.
  void listen(std::function<void(std::string)> onLink) override;
  // Stops listening and removes the socket file.
  void close();

  struct Server;

 private:
  DesktopLinkSource(std::shared_ptr<Server> server, std::optional<std::string> link);
  std::shared_ptr<Server> server_;
  std::optional<std::string> initial_;
};

// The links of another source, each later one (a second start's hand-off)
// handed on after `toFront` has brought the program's window to the front:
// a link clicked while the program runs otherwise opens its screen in a
// window left behind others, and the click seems to do nothing. The opening
// link is the start's own, whose window comes up in front by itself.
class LinksToFront final : public app::DeepLinkSource {
 public:
  LinksToFront(std::shared_ptr<app::DeepLinkSource> links, std::function<void()> toFront);

  Future<std::optional<std::string>> initialLink() override;
  void listen(std::function<void(std::string)> onLink) override;

 private:
  std::shared_ptr<app::DeepLinkSource> links_;
  std::function<void()> toFront_;
};

}  // namespace qm::host
