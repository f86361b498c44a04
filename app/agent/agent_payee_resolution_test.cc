// The parts of a payee that the paying tools use: the note with the
// request's reference, the amount a link asks for, and which texts need the
// contacts at all.

#include "app/agent/agent_payee_resolution.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app::agent {
namespace agent_payee_resolution_test {

TEST(AgentPayee, TheNoteCarriesTheRequestReferenceOfALink) {
  struct Case {
    const char* name;
    std::optional<std::string> ref;
    std::optional<std::string> note;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no reference, no note", std::nullopt, std::nullopt, std::nullopt},
      {"no reference keeps the note as it is", std::nullopt, std::string(" Lunch "), std::string(" Lunch ")},
      {"a reference alone", std::string("7K3QZ9MD"), std::nullopt, std::string("ref 7K3QZ9MD")},
      {"a blank note", std::string("7K3QZ9MD"), std::string("   "), std::string("ref 7K3QZ9MD")},
      {"joined to the note", std::string("7K3QZ9MD"), std::string("Lunch"), std::string("Lunch · ref 7K3QZ9MD")},
      {"a note naming it already", std::string("7K3QZ9MD"), std::string(" Lunch ref 7k3qz9md "),
       std::string("Lunch ref 7k3qz9md")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Payee payee;
    payee.payee.kind = AgentPayeeKind::link;
    payee.payee.id = "12D3KooWPeer";
    payee.requestRef = c.ref;
    EXPECT_EQ(payee.noteFor(c.note), c.expected);
  }
}

TEST(AgentPayee, ALinkThatAsksForAnAmountRefusesAnyOther) {
  Payee free;
  EXPECT_EQ(free.amountProblem(4000), std::nullopt);
  Payee asking;
  asking.asksSats = 5000;
  EXPECT_EQ(asking.amountProblem(5000), std::nullopt);
  EXPECT_EQ(asking.amountProblem(4000),
            std::optional<std::string>("This link asks for exactly 5000 satoshis of BSV, not 4000. Pay 5000, or ask "
                                       "the payee for a new link"));
}

TEST(AgentPayee, OnlyNamesAskForTheContacts) {
  auto loop = EventLoop::createVirtual();
  int asked = 0;
  PayeeBook book;
  book.network = "regtest";
  // The identity database is closed: asking fails.
  book.contacts = [&asked]() -> Future<std::vector<Contact>> {
    ++asked;
    return makeFailedFuture<std::vector<Contact>>(std::make_exception_ptr(StateError("identity database closed")));
  };
  const std::string key = "03" + std::string(64, 'b');
  const Payee byKey = loop->runUntilComplete(resolvePayee(book, "regtest: " + key));
  EXPECT_EQ(byKey.payee.kind, AgentPayeeKind::paymentKey);
  EXPECT_EQ(byKey.payee.id, key);
  EXPECT_FALSE(byKey.isContact);
  EXPECT_THROW(loop->runUntilComplete(resolvePayee(book, "1BoatSLRHtKNngkdXEeobR76b53LETtpyT")), PayeeProblemError);
  EXPECT_EQ(asked, 0);
  EXPECT_THROW(loop->runUntilComplete(resolvePayee(book, "Carol")), StateError);
  EXPECT_EQ(asked, 1);
  // A key of another network, named in its text.
  try {
    loop->runUntilComplete(resolvePayee(book, "mainnet:" + key));
    ADD_FAILURE() << "a mainnet key was taken on regtest";
  } catch (const PayeeProblemError& e) {
    EXPECT_EQ(e.check().kind, AgentCheckKind::refusedPayee);
    EXPECT_EQ(e.check().payee, std::optional<PayeeProblem>(PayeeProblem::otherNetwork));
    EXPECT_EQ(e.check().mismatch, std::optional<NetworkMismatch>(NetworkMismatch{"mainnet", "regtest", false}));
    EXPECT_EQ(e.reason(), "This payment key is for mainnet; this wallet is on regtest. Paying it would send coins the "
                          "other wallet never sees.");
  }
}

TEST(AgentPayee, WhatTextsNameAContact) {
  const std::string peer = "12D3KooWAbCdEfGh";
  struct Case {
    const char* name;
    Contact contact;
    const char* text;
    bool names;
  };
  const Case cases[] = {
      {"its peer id", Contact{.name = "Alice", .peerId = peer}, "12D3KooWAbCdEfGh", true},
      {"its peer id in another case", Contact{.name = "Alice", .peerId = peer}, "12d3koowabcdefgh", false},
      {"its stored name, case aside", Contact{.name = "Alice", .peerId = peer}, " aLICE ", true},
      {"its display name, case aside", Contact{.name = "a", .peerId = peer, .displayName = "Alice K"}, "alice k", true},
      {"its stored name beside a display name", Contact{.name = "al", .peerId = peer, .displayName = "Alice"}, "AL",
       true},
      {"a stored name that is its peer id, in another case", Contact{.name = peer, .peerId = peer},
       "12d3koowabcdefgh", false},
      {"a stored name that is its peer id, exactly", Contact{.name = peer, .peerId = peer}, "12D3KooWAbCdEfGh", true},
      {"a blank text", Contact{.name = "Alice", .peerId = peer}, "   ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agentNamesContact(c.contact, c.text), c.names) << c.name;
  }
}

}  // namespace agent_payee_resolution_test
}  // namespace qm::app::agent
