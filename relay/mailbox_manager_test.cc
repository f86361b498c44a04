#include "relay/mailbox_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "relay/relay_frame.h"
#include "relay/relay_test_fixture.h"
#include "testing/allocation_count.h"

namespace qm::relay {
namespace {

class MailboxManagerTest : public RelayClientFixture {
 protected:
  MailboxManager& manager() { return client->mailboxManager(); }

  template <class T>
  std::string failureOf(const Future<T>& future) {
    try {
      run(future);
    } catch (const MailboxManagementError& e) {
      return e.message();
    }
    return "(no failure)";
  }
};

TEST(MailboxAddressTest, FolderPathsAndAddresses) {
  struct Case {
    const char* path;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"", "Folder path cannot be empty"},
      {"/inbox", "Folder path cannot start with /"},
      {"inbox/", "Folder path cannot end with /"},
      {"wallet//results", "Folder path cannot contain //"},
      {"wallet/payment-results", nullptr},
      {"inbox", nullptr},
  };
  const p2p::PeerId owner = p2p::KeyPair::fromSeed(crypto::Bytes(32, 3)).peerId();
  for (const Case& c : cases) {
    if (c.error == nullptr) {
      EXPECT_NO_THROW(MailboxAddress(owner, c.path, MailboxType::privateBox)) << c.path;
      continue;
    }
    try {
      MailboxAddress(owner, c.path, MailboxType::privateBox);
      ADD_FAILURE() << "accepted \"" << c.path << "\"";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), c.error) << c.path;
    }
  }
  const MailboxAddress parsed =
      MailboxAddress::parse(owner.toText() + "/wallet/payment-results", MailboxType::shared);
  EXPECT_EQ(parsed.peerId(), owner);
  EXPECT_EQ(parsed.folderPath(), "wallet/payment-results");
  EXPECT_EQ(parsed.fullPath(), owner.toText() + "/wallet/payment-results");
  EXPECT_EQ(parsed.toString(), parsed.fullPath());
  try {
    MailboxAddress::parse(owner.toText(), MailboxType::shared);
    ADD_FAILURE() << "a bare peer id parsed";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "Invalid mailbox path: " + owner.toText());
  }
  EXPECT_EQ(parsed, MailboxAddress(owner, "wallet/payment-results", MailboxType::shared));
  EXPECT_FALSE(parsed == MailboxAddress(owner, "wallet/payment-results", MailboxType::publicBox));
  EXPECT_EQ(mailboxTypeText(MailboxType::claim), "MailboxType.claim");
  EXPECT_EQ(accessModeText(AccessMode::readWrite), "AccessMode.readWrite");
  static_assert(runtime::DeclaredMessage<MailboxOperationResponse>);
  static_assert(runtime::DeclaredMessage<CreateMailboxRequest>);
}

TEST(MailboxInfoTest, MissingFieldsReadAsZeroTheEpochOrNone) {
  const std::string owner = p2p::KeyPair::fromSeed(crypto::Bytes(32, 3)).peerId().toText();
  const MailboxInfo info = MailboxInfo::fromJson(jsonDecode(R"({"address":")" + owner + R"(/inbox","type":"claim"})"));
  EXPECT_EQ(info.address.type(), MailboxType::claim);
  EXPECT_EQ(info.messageCount, 0);
  EXPECT_EQ(info.maxMessages, 0);
  EXPECT_EQ(info.retentionDays, 0);
  EXPECT_EQ(info.createdAt.millisecondsSinceEpoch(), 0);
  EXPECT_EQ(info.lastAccessedAt.millisecondsSinceEpoch(), 0);
  EXPECT_FALSE(info.retentionCount.has_value());
  EXPECT_THROW(MailboxInfo::fromJson(jsonDecode(R"({"address":")" + owner + R"(/inbox","type":"odd"})")), ArgumentError);
  EXPECT_THROW(ACLEntry::fromJson(jsonDecode(R"({"peerId":"x","accessMode":"readOnly"})")), TypeError);
  EXPECT_THROW(AdminFrame::decodeResponse(p2p::textBytes(R"({"errorMessage":"x"})")), FormatError);
  try {
    AdminFrame::decodeResponse(p2p::textBytes("not json"));
  } catch (const FormatError& e) {
    EXPECT_EQ(e.message().rfind("Failed to decode mailbox management response: ", 0), 0u) << e.message();
  }
}

// A server's time is a count of milliseconds of the years 0001 to 9999;
// anything beyond (which would not even fit 64 bits as microseconds) makes
// the entry malformed, whichever reader meets it, and a list with one such
// entry is a malformed answer: none of its entries is read.
TEST(MailboxInfoTest, TimesOutsideTheYearsOneToNineThousandNineHundredNinetyNineAreMalformed) {
  const p2p::PeerId ownerId = p2p::KeyPair::fromSeed(crypto::Bytes(32, 3)).peerId();
  const std::string owner = ownerId.toText();
  const std::string info = R"({"address":")" + owner + R"(/inbox","type":"claim",)";
  const std::string entry = R"({"folderPath":"inbox","type":"claim",)";
  const std::string acl = R"({"peerId":"p","accessMode":"readOnly",)";
  const std::string beyond = "16666000866600080";
  const std::string entryFault = "Invalid argument (createdAt): Not a time in the years 0001 to 9999: " + beyond;
  const std::string listFault = "FormatException: Failed to decode mailbox management response: entry 2 of \"data\": ";
  struct Case {
    const char* name;
    std::string json;
    std::function<void(const Value&)> read;
    std::optional<std::string> refusal;  // the error's text form; none: read
  };
  const auto asInfo = [](const Value& v) { (void)MailboxInfo::fromJson(v); };
  const auto asEntry = [&](const Value& v) { (void)MailboxInfo::fromListEntry(v, ownerId); };
  const auto asAcl = [](const Value& v) { (void)ACLEntry::fromJson(v); };
  const auto asInfoList = [](const Value& v) { (void)AdminFrame::decodeMailboxInfoList(v.asList()); };
  const auto asAclList = [](const Value& v) { (void)AdminFrame::decodeACLList(v.asList()); };
  const Case cases[] = {
      {"createdAt past 64 bits of microseconds", info + R"("createdAt":)" + beyond + "}", asInfo, entryFault},
      {"lastAccessedAt in year 10000", info + R"("lastAccessedAt":253402300800000})", asInfo,
       "Invalid argument (lastAccessedAt): Not a time in the years 0001 to 9999: 253402300800000"},
      {"createdAt before year 1", info + R"("createdAt":-62135596800001})", asInfo,
       "Invalid argument (createdAt): Not a time in the years 0001 to 9999: -62135596800001"},
      {"createdAt at the end of 9999", info + R"("createdAt":253402300799999})", asInfo, std::nullopt},
      {"a listed entry's createdAt", entry + R"("createdAt":)" + beyond + "}", asEntry, entryFault},
      {"a listed entry's ordinary times", entry + R"("createdAt":1700000000000,"lastAccessedAt":0})", asEntry,
       std::nullopt},
      {"grantedAt past 64 bits of microseconds", acl + R"("grantedAt":)" + beyond + "}", asAcl,
       "Invalid argument (grantedAt): Not a time in the years 0001 to 9999: " + beyond},
      {"grantedAt at the first instant of year 1", acl + R"("grantedAt":-62135596800000})", asAcl, std::nullopt},
      {"one mailbox of a list with its createdAt beyond",
       "[" + info + R"("createdAt":1700000000000},)" + info + R"("createdAt":)" + beyond + "}," + info + R"("messageCount":1}])",
       asInfoList, listFault + entryFault},
      {"one access entry of a list with its grantedAt beyond",
       "[" + acl + R"("grantedAt":1},)" + acl + R"("grantedAt":)" + beyond + "}]", asAclList,
       listFault + "Invalid argument (grantedAt): Not a time in the years 0001 to 9999: " + beyond},
      {"a list of ordinary times", "[" + info + R"("createdAt":1700000000000},)" + info + R"("messageCount":1}])", asInfoList,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const Value json = jsonDecode(c.json);
    if (!c.refusal) {
      EXPECT_NO_THROW(c.read(json)) << c.name;
      continue;
    }
    try {
      c.read(json);
      ADD_FAILURE() << c.name << ": read";
    } catch (const Error& e) {
      EXPECT_EQ(e.toString(), *c.refusal) << c.name;
    }
  }
  EXPECT_EQ(ACLEntry::fromJson(jsonDecode(acl + R"("grantedAt":1700000000123})")).grantedAt.millisecondsSinceEpoch(),
            1700000000123);
}

TEST_F(MailboxManagerTest, MailboxesAreCreatedListedDescribedChangedAndDeleted) {
  run(manager().createMailbox("wallet/payment-results", {}, MailboxType::privateBox));
  const Value sent = server->requests(kAdminProtocol).back();
  EXPECT_EQ(jsonEncode(sent), R"({"operationType":"createMailbox","address":")" + clientHost->peerId().toText() +
                                  R"(/wallet/payment-results","type":"private","maxMessages":null,)"
                                  R"("retentionDays":null,"retentionCount":null})");
  // Creating it again with the same type succeeds; another type does not.
  run(manager().createMailbox("wallet/payment-results", {}, MailboxType::privateBox));
  EXPECT_EQ(failureOf(manager().createMailbox("wallet/payment-results", {}, MailboxType::publicBox)),
            "mailbox exists with another type");
  run(manager().createMailbox("offers", MailboxLimits{10, 7, 3}, MailboxType::claim));
  run(manager().updateConfig("offers", MailboxLimits{20, std::nullopt, std::nullopt}, MailboxType::claim));
  const MailboxInfo info = run(manager().getMailboxInfo("offers", MailboxType::claim));
  EXPECT_EQ(info.address.fullPath(), clientHost->peerId().toText() + "/offers");
  EXPECT_EQ(info.maxMessages, 20);
  EXPECT_FALSE(info.retentionCount.has_value());
  for (bool underData : {false, true}) {
    server->listMailboxesUnderData(underData);
    const std::vector<MailboxInfo> listed = run(manager().listMailboxes());
    ASSERT_EQ(listed.size(), 2u) << "under data: " << underData;
    EXPECT_EQ(listed[0].address.folderPath(), "offers");
    EXPECT_EQ(listed[1].address.peerId(), clientHost->peerId());
  }
  run(manager().deleteMailbox("offers", MailboxType::claim));
  try {
    run(manager().getMailboxInfo("offers", MailboxType::claim));
    FAIL() << "expected MailboxNotFound";
  } catch (const MailboxNotFound& e) {
    EXPECT_EQ(e.message(), "Mailbox not found: " + clientHost->peerId().toText() + "/offers");
    EXPECT_EQ(e.toString(), "MailboxManagementError: " + e.message());
  }
}

TEST_F(MailboxManagerTest, AccessIsGrantedListedAndRevokedAndOpensASharedMailbox) {
  auto friendHost = makeHost(62);
  auto friendClient = makeClient(*friendHost, 62, nullptr);
  run(manager().createMailbox("team", {}, MailboxType::shared));
  server->store(SFMessage("t1", clientHost->peerId(), friendHost->peerId(), p2p::textBytes("hi"),
                          MessagePriority::normal, 1, 0, {}, 1, std::string("team")));
  RetrieveOptions read;
  read.targetPeerId = clientHost->peerId();
  read.folderPath = "team";
  EXPECT_THROW(run(friendClient->retrieveMessages(read)), RetrieveRefusedException);
  LogCapture logs;
  run(manager().grantAccess(AccessMode::readWrite, "team", friendHost->peerId(), MailboxType::shared));
  EXPECT_EQ(server->requests(kAdminProtocol).back().requireText("accessMode"), "readWrite");
  EXPECT_TRUE(logs.contains("Granted AccessMode.readWrite access to " + friendHost->peerId().toText() + " for " +
                            clientHost->peerId().toText() + "/team"));
  const std::vector<ACLEntry> acl = run(manager().listACL("team", MailboxType::shared));
  ASSERT_EQ(acl.size(), 1u);
  EXPECT_EQ(acl[0].peerId, friendHost->peerId().toText());
  EXPECT_EQ(acl[0].accessMode, AccessMode::readWrite);
  EXPECT_EQ(run(friendClient->retrieveMessages(read)).size(), 1u);
  run(manager().revokeAccess("team", friendHost->peerId(), MailboxType::shared));
  EXPECT_TRUE(run(manager().listACL("team", MailboxType::shared)).empty());
  EXPECT_THROW(run(friendClient->retrieveMessages(read)), RetrieveRefusedException);
}

TEST_F(MailboxManagerTest, AnswersTheClientReadsAsTheyCome) {
  const std::string own = clientHost->peerId().toText();
  // success without data for an info; a list with both forms; an ACL of null.
  server->answerNextWith(kAdminProtocol, jsonDecode(R"({"success":true,"errorMessage":null,"data":null})"));
  EXPECT_EQ(failureOf(manager().getMailboxInfo("inbox", MailboxType::privateBox)), "No data returned for mailbox info");
  server->answerNextWith(kAdminProtocol,
                         jsonDecode(R"({"success":true,"mailboxes":[{"folderPath":"a","type":"private"}],)"
                                    R"("data":[{"address":")" + own + R"(/b","type":"public"},)"
                                    R"({"address":")" + own + R"(/c","type":"public"}]})"));
  const auto listed = run(manager().listMailboxes());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].address.folderPath(), "a");
  server->answerNextWith(kAdminProtocol, jsonDecode(R"({"success":true})"));
  EXPECT_TRUE(run(manager().listMailboxes()).empty());
  server->answerNextWith(kAdminProtocol, jsonDecode(R"({"success":true,"data":null})"));
  EXPECT_TRUE(run(manager().listACL("inbox", MailboxType::privateBox)).empty());
  // A refusal: the server's text, or the operation's own.
  server->answerNextWith(kAdminProtocol, jsonDecode(R"({"success":false,"errorMessage":"quota"})"));
  EXPECT_EQ(failureOf(manager().deleteMailbox("inbox", MailboxType::privateBox)), "quota");
  server->answerNextWith(kAdminProtocol, jsonDecode(R"({"success":false})"));
  EXPECT_EQ(failureOf(manager().revokeAccess("inbox", clientHost->peerId(), MailboxType::privateBox)),
            "Failed to revoke access");
  // A bad folder path is refused before anything is sent.
  const std::size_t sent = server->requests(kAdminProtocol).size();
  EXPECT_THROW(run(manager().createMailbox("/x", {}, MailboxType::privateBox)), ArgumentError);
  EXPECT_EQ(server->requests(kAdminProtocol).size(), sent);
}

// An answer with a part its reader refuses is malformed as a whole, as a
// broken frame is: the operation fails with FormatError naming the part, and
// none of the other entries is given (a list without one of the mailboxes
// would read as complete).
TEST_F(MailboxManagerTest, AnAnswerWithOneMalformedEntryIsRefusedWhole) {
  const std::string own = clientHost->peerId().toText();
  const std::string prefix = "Failed to decode mailbox management response: ";
  const std::string beyond = "16666000866600080";
  const std::string notATime = ": Not a time in the years 0001 to 9999: " + beyond;
  using Operation = std::function<Future<void>(MailboxManager&)>;
  const Operation list = [](MailboxManager& m) -> Future<void> { co_await m.listMailboxes(); };
  const Operation info = [](MailboxManager& m) -> Future<void> {
    co_await m.getMailboxInfo("inbox", MailboxType::privateBox);
  };
  const Operation acl = [](MailboxManager& m) -> Future<void> { co_await m.listACL("inbox", MailboxType::privateBox); };
  struct Case {
    const char* name;
    std::string answer;
    Operation operation;
    std::string fault;  // after the prefix
  };
  const Case cases[] = {
      {"one of three listed mailboxes with its createdAt beyond",
       R"({"success":true,"mailboxes":[{"folderPath":"a","type":"private"},)"
       R"({"folderPath":"b","type":"private","createdAt":)" + beyond + R"(},{"folderPath":"c","type":"claim"}]})",
       list, "entry 2 of \"mailboxes\": Invalid argument (createdAt)" + notATime},
      {"a listed mailbox of no known type",
       R"({"success":true,"mailboxes":[{"folderPath":"a","type":"private"},{"folderPath":"b","type":"odd"}]})", list,
       "entry 2 of \"mailboxes\": Invalid argument (mailboxType): is not a mailbox type: odd"},
      {"the first mailbox under data with its lastAccessedAt beyond",
       R"({"success":true,"data":[{"address":")" + own + R"(/a","type":"public","lastAccessedAt":)" + beyond +
           R"(},{"address":")" + own + R"(/b","type":"public"}]})",
       list, "entry 1 of \"data\": Invalid argument (lastAccessedAt)" + notATime},
      {"a mailbox's info with its createdAt beyond",
       R"({"success":true,"data":{"address":")" + own + R"(/inbox","type":"private","createdAt":)" + beyond + "}}",
       info, "\"data\": Invalid argument (createdAt)" + notATime},
      {"an access entry with its grantedAt beyond",
       R"({"success":true,"data":[{"peerId":"p","accessMode":"readOnly","grantedAt":1},)"
       R"({"peerId":"q","accessMode":"readOnly","grantedAt":)" + beyond + "}]}",
       acl, "entry 2 of \"data\": Invalid argument (grantedAt)" + notATime},
      {"an access entry of no known mode", R"({"success":true,"data":[{"peerId":"p","accessMode":"all","grantedAt":1}]})",
       acl, "entry 1 of \"data\": Invalid argument (accessMode): is not an access mode: all"},
  };
  for (const Case& c : cases) {
    server->answerNextWith(kAdminProtocol, jsonDecode(c.answer));
    try {
      run(c.operation(manager()));
      ADD_FAILURE() << c.name << ": read";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), prefix + c.fault) << c.name;
    }
  }
  // The next answer is read again.
  server->answerNextWith(kAdminProtocol, jsonDecode(R"({"success":true,"mailboxes":[{"folderPath":"a","type":"private"}]})"));
  EXPECT_EQ(run(manager().listMailboxes()).size(), 1u);
}

TEST_F(MailboxManagerTest, BrokenAnswersSilentServersAndNoServerFailWithTheirTexts) {
  // An answer announcing 100 bytes of which 60 arrive.
  std::string padded = R"({"success":true,"errorMessage":")";
  padded += std::string(100 - padded.size() - 2, 'x') + R"("})";
  ASSERT_EQ(padded.size(), 100u);
  server->answerNextWith(kAdminProtocol, jsonDecode(padded));
  server->cutAnswersAfter(4 + 60);
  EXPECT_EQ(failureOf(manager().listMailboxes()), "Failed to read complete response");
  server->cutAnswersAfter(2);
  EXPECT_EQ(failureOf(manager().listMailboxes()), "Failed to read response length");
  server->cutAnswersAfter(std::nullopt);

  // A server that never answers holds the manager only for the message
  // time-out.
  server->answerAfter(Duration::hours(1));
  const Duration started = loop->now();
  EXPECT_EQ(failureOf(manager().listMailboxes()), "Mailbox management request timed out");
  EXPECT_EQ(loop->now() - started, Duration::seconds(5));
  server->answerAfter(Duration());

  // A length of 4 GiB is refused before anything of that size is allocated.
  server->announceOversized(true);
  {
    qm::testing::AllocationCount count;
    EXPECT_EQ(failureOf(manager().listMailboxes()),
              "Mailbox management response of 4294967295 bytes exceeds the limit of 1048576 bytes");
    EXPECT_LT(count.stop(), 1u << 20);
  }
  server->announceOversized(false);
  EXPECT_TRUE(run(manager().listMailboxes()).empty());

  // No server configured.
  SFClientConfig none = config();
  none.servers.clear();
  MailboxManager alone(none, *clientHost);
  LogCapture logs;
  EXPECT_EQ(failureOf(alone.createMailbox("inbox", {}, MailboxType::privateBox)),
            "Failed to select server: MailboxManagementError: No available servers found");
  EXPECT_TRUE(logs.contains("No preferred servers configured"));
  EXPECT_TRUE(logs.contains("Error sending mailbox management request: "));
}

TEST_F(MailboxManagerTest, TheServerRefusesToAdministerAnotherPeersMailboxWhateverTheRequestSays) {
  run(manager().createMailbox("inbox", {}, MailboxType::privateBox));
  auto intruder = makeHost(63);
  p2p::introduce(*intruder, *serverHost);
  // The intruder writes the victim's address into its requests.
  auto ask = [&](const MailboxMgmtRequest& request) {
    const crypto::Bytes answer = run(
        qm::testing::exchangeFrame(*intruder, serverHost->peerId(), kAdminProtocol, AdminFrame::encodeRequest(request)));
    return AdminFrame::decodeResponse(answer);
  };
  const MailboxAddress victims(clientHost->peerId(), "inbox", MailboxType::privateBox);
  const DeleteMailboxRequest remove(victims);
  EXPECT_FALSE(ask(remove).success);
  const GrantAccessRequest grant(victims, intruder->peerId(), AccessMode::readWrite);
  EXPECT_FALSE(ask(grant).success);
  EXPECT_NO_THROW(run(manager().getMailboxInfo("inbox", MailboxType::privateBox)));
  EXPECT_TRUE(run(manager().listACL("inbox", MailboxType::privateBox)).empty());
  // Listing gives the asker's own mailboxes, whatever "ownerId" says.
  const ListMailboxesRequest list(clientHost->peerId());
  const MailboxOperationResponse listed = ask(list);
  ASSERT_TRUE(listed.mailboxes.has_value());
  EXPECT_TRUE(listed.mailboxes->empty());
}

}  // namespace
}  // namespace qm::relay
