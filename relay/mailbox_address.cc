#include "relay/mailbox_address.h"

#include "platform/log/errors.h"

namespace qm::relay {

std::string mailboxTypeName(MailboxType type) {
  switch (type) {
    case MailboxType::privateBox:
      return "private";
    case MailboxType::shared:
      return "shared";
    case MailboxType::publicBox:
      return "public";
    case MailboxType::claim:
      return "claim";
  }
  return "private";
}

std::string mailboxTypeText(MailboxType type) { return "MailboxType." + mailboxTypeName(type); }

MailboxType mailboxTypeFromName(const std::string& name) {
  if (name == "private") return MailboxType::privateBox;
  if (name == "shared") return MailboxType::shared;
  if (name == "public") return MailboxType::publicBox;
  if (name == "claim") return MailboxType::claim;
  throw ArgumentError("mailboxType", "is not a mailbox type", name);
}

std::string accessModeName(AccessMode mode) {
  switch (mode) {
    case AccessMode::readOnly:
      return "readOnly";
    case AccessMode::writeOnly:
      return "writeOnly";
    case AccessMode::readWrite:
      return "readWrite";
  }
  return "readOnly";
}

std::string accessModeText(AccessMode mode) { return "AccessMode." + accessModeName(mode); }

AccessMode accessModeFromName(const std::string& name) {
  if (name == "readOnly") return AccessMode::readOnly;
  if (name == "writeOnly") return AccessMode::writeOnly;
  if (name == "readWrite") return AccessMode::readWrite;
  throw ArgumentError("accessMode", "is not an access mode", name);
}

void validateFolderPath(const std::string& folderPath) {
  if (folderPath.empty()) throw ArgumentError("Folder path cannot be empty");
  if (folderPath.front() == '/') throw ArgumentError("Folder path cannot start with /");
  if (folderPath.back() == '/') throw ArgumentError("Folder path cannot end with /");
  if (folderPath.find("//") != std::string::npos) throw ArgumentError("Folder path cannot contain //");
}

MailboxAddress::MailboxAddress(p2p::PeerId peerId, std::string folderPath, MailboxType type)
    : peerId_(std::move(peerId)), folderPath_(std::move(folderPath)), type_(type) {
  validateFolderPath(folderPath_);
}

MailboxAddress MailboxAddress::parse(const std::string& fullPath, MailboxType type) {
  const std::size_t slash = fullPath.find('/');
  if (slash == std::string::npos) throw ArgumentError("Invalid mailbox path: " + fullPath);
  return MailboxAddress(p2p::PeerId::fromText(fullPath.substr(0, slash)), fullPath.substr(slash + 1), type);
}

}  // namespace qm::relay
