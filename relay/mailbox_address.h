#pragma once

// The kinds of relay mailbox, the modes of access to one, and a mailbox's
// address: its owner's peer id, a folder path under that owner, and its
// kind. A folder path is never empty, never begins or ends with "/" and
// never holds "//"; every address built or parsed is checked.

#include <string>

#include "platform/p2p/peer_id.h"

namespace qm::relay {

// On the wire by name: "private", "shared", "public", "claim".
enum class MailboxType { privateBox, shared, publicBox, claim };
std::string mailboxTypeName(MailboxType type);
// "MailboxType." + name.
std::string mailboxTypeText(MailboxType type);
// ArgumentError for any other name.
MailboxType mailboxTypeFromName(const std::string& name);

// On the wire by name: "readOnly", "writeOnly", "readWrite".
enum class AccessMode { readOnly, writeOnly, readWrite };
std::string accessModeName(AccessMode mode);
// "AccessMode." + name.
std::string accessModeText(AccessMode mode);
// ArgumentError for any other name.
AccessMode accessModeFromName(const std::string& name);

// ArgumentError "Folder path cannot be empty", "... cannot start with /",
// "... cannot end with /" or "... cannot contain //".
void validateFolderPath(const std::string& folderPath);

class MailboxAddress {
 public:
  // Checks the folder path.
  MailboxAddress(p2p::PeerId peerId, std::string folderPath, MailboxType type);

  // The owner's peer id text, "/" and the folder path. ArgumentError
  // "Invalid mailbox path: " + the text without a "/"; FormatError for an
  // owner that is no peer id; the folder path's own errors.
  static MailboxAddress parse(const std::string& fullPath, MailboxType type);

  const p2p::PeerId& peerId() const { return peerId_; }
  const std::string& folderPath() const { return folderPath_; }
  MailboxType type() const { return type_; }
  std::string fullPath() const { return peerId_.toText() + "/" + folderPath_; }
  std::string toString() const { return fullPath(); }
  // Owner, folder and type all equal.
  bool operator==(const MailboxAddress&) const = default;

 private:
  p2p::PeerId peerId_;
  std::string folderPath_;
  MailboxType type_;
};

}  // namespace qm::relay
