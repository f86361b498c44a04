/*
 * Exercises the signing path at three depths. Against a real wallet aggregate holding three
 * generated keys, test builds are signed pass by pass and the finished transactions are run
 * through the script interpreter. Against a scripted manager, each test chooses the reply to a
 * command, so silence, a refusal or a signature by the wrong key can be produced at will and the
 * commands sent can be inspected. The signer is then driven directly, without an aggregate, to pin
 * its key format, its pending records and its placeholder. The helpers that make outpoints, coins
 * and transactions feed these tests, and their fee rule decides how many passes a build takes.
 */
#include "wallet/actors/aggregate_signing_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/hashes.h"
#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/templates.h"
#include "platform/crypto/ecdsa.h"
#include "wallet/actors/actors_test_support.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet::testing {
namespace {

using bsv::Script;
using bsv::Transaction;
using bsv::TxOutput;

bsv::OutPoint outpoint(char fill, std::uint32_t index) {
  bsv::OutPoint o;
  // Every byte of the txid is the character's code, so 'a' gives 32 bytes of 0x61. Coins of one
  // transaction need different letters (or indexes) to spend different outputs.
  o.txid.fill(static_cast<std::uint8_t>(fill));
  o.index = index;
  return o;
}

// One coin a test build spends: its outpoint, the output it spends and the
// unlocking builder its script needs.
struct SpentCoin {
  bsv::OutPoint prevout;
  TxOutput spent;
  // A factory rather than a builder, because a builder accumulates the signatures it is given.
  // Each input of each pass needs an empty one, or placeholders of an earlier pass would stay in
  // the script.
  std::function<std::shared_ptr<bsv::UnlockingScriptBuilder>()> unlocker;
};

// Builds a transaction spending `coins` to one output, asking `signer` for
// every input's signatures as a payment builder does. The fee follows the
// size the previous pass signed (`lastSize`), so a pass whose placeholders
// change the size changes the outputs.
Transaction buildSpending(TransactionSigner& signer, const std::vector<SpentCoin>& coins, std::size_t* lastSize,
                          std::uint64_t extraFee = 0) {
  Transaction tx;
  std::uint64_t total = 0;
  for (const auto& c : coins) {
    tx.inputs.push_back(bsv::TxInput{.prevout = c.prevout, .unlockingScript = {}, .sequence = 0xFFFFFFFF});
    total += c.spent.satoshis;
  }
  // Worked example for one P2PKH input with a 33-byte public key: pass 1 starts from 200 and pays
  // 100. Its placeholder transaction is 168 bytes, so pass 2 pays 84, which changes the output and
  // with it the digest. Pass 2 is again 168 bytes, so pass 3 pays 84 too and finds the signature
  // made for pass 2's digest.
  const std::uint64_t fee = (lastSize ? *lastSize : 200) / 2 + extraFee;
  // The output has to be in place before the loop below signs anything: sighash ALL covers the
  // outputs, so adding or changing one later would invalidate each signature already taken.
  tx.outputs.push_back(TxOutput{.satoshis = total - fee, .lockingScript = Script::fromHex("006a")});
  for (std::size_t i = 0; i < coins.size(); ++i) {
    auto unlocker = coins[i].unlocker();
    signer.sign(tx, coins[i].spent, i, *unlocker);
    // Later inputs are signed while earlier ones already carry their unlocking scripts. That does
    // no harm, since the digest does not cover unlocking scripts.
    tx.inputs[i].unlockingScript = unlocker->script();
  }
  // Measured after the unlocking scripts are filled in, so the next pass pays for signatures as
  // well as for the bare transaction.
  if (lastSize) *lastSize = tx.serializedSize();
  return tx;
}

void expectSpends(const Transaction& tx, const std::vector<SpentCoin>& coins, const std::string& name) {
  for (std::size_t i = 0; i < coins.size(); ++i) {
    // The interpreter checks the finished scripts against the spent outputs independently of the
    // client's own checks, so a placeholder left behind or signatures in the wrong order would
    // fail here.
    EXPECT_EQ(bsv::verifySpend(tx, i, coins[i].spent), bsv::ScriptError::kOk) << name << " input " << i;
  }
}

class AggregateSigningClientTest : public ActorsTest {
 protected:
  struct WalletKey {
    std::string address;
    Bytes publicKey;
    KeyPath path;
  };

  void SetUp() override {
    startProjection();
    ASSERT_TRUE(createWallet("w1"));
    for (int i = 0; i < 3; ++i) {
      // The public key is requested explicitly because the coins below need it for their locking
      // and unlocking scripts; the reply's optional field is dereferenced a few lines down.
      command("w1", std::make_shared<GenerateAddressCommand>("w1", GenerateAddressFields{.includePublicKey = true}));
    }
    // The commands are only sent above. The loop has to drain before the inbox is read, or replies
    // could still be on their way.
    idle();
    for (const auto& a : inbox.of<AddressGeneratedResponse>()) {
      ASSERT_TRUE(a->success) << a->error.value_or("");
      keys.push_back(WalletKey{a->address, bsv::fromHex(*a->publicKeyHex), HdKeyPath{a->derivationIndex, a->chain}});
    }
    // Tests index keys[0] to keys[2] directly, so a missing reply has to stop the set-up here.
    ASSERT_EQ(keys.size(), 3u);
    client = std::make_unique<AggregateSigningClient>(*system, startManager(), readModel, Duration::seconds(20));
  }

  SpentCoin p2pkhCoin(const WalletKey& key, char fill, std::uint64_t sats = 10000) {
    // Copied so that the factory owns its key and does not depend on the referenced WalletKey
    // staying alive.
    Bytes publicKey = key.publicKey;
    return SpentCoin{outpoint(fill, 0),
                     TxOutput{sats, bsv::Address::fromString(key.address).lockingScript()},
                     [publicKey] { return std::make_shared<bsv::P2pkhUnlockBuilder>(publicKey); }};
  }
  // The order of `publicKeys` is the order in the script, and CHECKMULTISIG accepts signatures
  // only in that same order.
  SpentCoin multisigCoin(std::vector<Bytes> publicKeys, int threshold, char fill) {
    return SpentCoin{outpoint(fill, 1), TxOutput{20000, bsv::multisigLockingScript(threshold, publicKeys)},
                     [threshold] { return std::make_shared<bsv::MultisigUnlockBuilder>(threshold); }};
  }
  static Bytes foreignKey(std::uint8_t n) {
    crypto::Bytes32 scalar{};
    // Sets the last byte of a big-endian scalar, so foreignKey(7) is the public key of private key
    // 7. `n` must not be 0, which is no valid private key. Small scalars give repeatable keys that
    // the wallet did not generate.
    scalar[31] = n;
    return crypto::PrivateKey::fromBytes(scalar).publicKey().serialize(true);
  }

  // Runs buildWithSigner over buildSpending and counts the passes.
  Future<Transaction> buildWithClient(std::vector<SpentCoin> coins, std::shared_ptr<int> passes,
                                      std::uint64_t growingFee = 0) {
    // Shared by all passes of one build, which is how one pass's size reaches the fee of the next.
    // 200 is only the starting value.
    auto lastSize = std::make_shared<std::size_t>(200);
    std::function<Future<Transaction>(std::shared_ptr<TransactionSigner>)> build =
        [coins, passes, lastSize, growingFee](std::shared_ptr<TransactionSigner> signer) {
          // Counted before building, so the extra fee is `growingFee` times the current pass
          // number, starting at 1. With a growing fee of 0 the fee can settle.
          ++*passes;
          return makeReadyFuture(
              buildSpending(*signer, coins, lastSize.get(), growingFee * static_cast<std::uint64_t>(*passes)));
        };
    return client->buildWithSigner<Transaction>(build, keys[0].path, "w1");
  }

  std::vector<WalletKey> keys;
  std::unique_ptr<AggregateSigningClient> client;
};

TEST_F(AggregateSigningClientTest, BuildsSettleInAsFewPassesAsTheirDigestsAllow) {
  struct Case {
    const char* name;
    std::vector<SpentCoin> coins;
    int passes;
  };
  // A build with signatures to collect takes three passes here: the first learns the size, the
  // second is signed at the final fee, the third picks those signatures up. More inputs add no
  // passes, because everything a pass leaves pending is signed before the next one. Without inputs
  // nothing is ever pending, so one pass is enough. In the multisig case the foreign key sits
  // between the wallet's two, so slots must be matched to the keys the wallet holds and not simply
  // to the first two in the script.
  const Case cases[] = {
      {"nothing to sign", {}, 1},
      {"one P2PKH input whose fee follows the signed size", {p2pkhCoin(keys[1], 'a')}, 3},
      {"three inputs", {p2pkhCoin(keys[0], 'a'), p2pkhCoin(keys[1], 'b'), p2pkhCoin(keys[2], 'c')}, 3},
      {"2-of-3 with the wallet's keys 1 and 3",
       {multisigCoin({keys[0].publicKey, foreignKey(7), keys[2].publicKey}, 2, 'd')}, 3},
  };
  int checked = 0;
  for (const auto& c : cases) {
    auto passes = std::make_shared<int>(0);
    const Transaction tx = run(buildWithClient(c.coins, passes));
    EXPECT_EQ(*passes, c.passes) << c.name;
    expectSpends(tx, c.coins, c.name);
    ++checked;
  }
  // Shows that the loop got through the whole table.
  EXPECT_EQ(checked, static_cast<int>(std::size(cases)));
}

TEST_F(AggregateSigningClientTest, BuildsThatNeverSettleOrFailOnTheirOwnSayWhy) {
  auto passes = std::make_shared<int>(0);
  try {
    // A growing fee of 1 adds one more satoshi on each pass, so the output and the digest keep
    // changing. With the sizes worked out above the fees run 101, 86, 87 and so on, and a
    // signature obtained for one pass never fits the next.
    run(buildWithClient({p2pkhCoin(keys[0], 'a')}, passes, 1));
    FAIL() << "settled";
  } catch (const AggregateSigningException& e) {
    EXPECT_EQ(e.message(), "Transaction signing did not settle after 8 passes");
  }
  EXPECT_EQ(*passes, 8);

  std::function<Future<int>(std::shared_ptr<TransactionSigner>)> failing = [](std::shared_ptr<TransactionSigner>) {
    // The build fails before it asks the signer for anything. With nothing pending there is no
    // reason to try another pass, so the caller must get this error unchanged and not wrapped in a
    // signing exception.
    return makeFailedFuture<int>(std::make_exception_ptr(StateError("Insufficient funds")));
  };
  try {
    run(client->buildWithSigner<int>(failing, keys[0].path, "w1"));
    FAIL() << "built";
  } catch (const StateError& e) {
    EXPECT_EQ(errorText(e), "Bad state: Insufficient funds");
  }

  try {
    // Two signatures are needed but only keys[0] belongs to the wallet, so the build has to end
    // with an explanation and not use up its passes on a slot nobody can sign.
    run(buildWithClient({multisigCoin({keys[0].publicKey, foreignKey(7), foreignKey(9)}, 2, 'e')}, passes));
    FAIL() << "signed with one key";
  } catch (const AggregateSigningException& e) {
    EXPECT_EQ(e.message(), "Input 0 spends a 2-of-3 multisig output; the wallet holds 1 of the keys it needs");
  }
}

TEST_F(AggregateSigningClientTest, KeyForBindsTheSignerToTheLowerCaseHash) {
  auto signatures = std::make_shared<ObtainedSignatures>();
  auto signer = std::make_shared<AggregateBackedSigner>(65, signatures, std::make_shared<PendingInputs>());
  const bsv::Hash160 h = bsv::hash160(keys[2].publicKey);
  std::string upper = bsv::toHex(h);
  // toHex writes lower case, so this produces the other spelling of the same hash. The cast to
  // unsigned char is there because std::toupper is undefined for negative values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  PluginKey key = run(client->keyFor("w1", signer, upper));
  auto bound = std::dynamic_pointer_cast<AggregateBackedSigner>(key.signer);
  ASSERT_TRUE(bound);
  // The hash becomes part of the signing key after "@". Were the case kept as given, one wallet
  // key could appear under two different signing keys.
  EXPECT_EQ(bound->boundKeyHash(), bsv::toHex(h));
  // Compares the pointers, not the contents: the bound signer must share the build's map, or
  // signatures obtained later would never reach it.
  EXPECT_EQ(bound->signatures(), signatures);

  // 39 digits instead of 40. This and the null signer below are the caller's mistakes and give an
  // ArgumentError, while a well-formed hash the wallet has no key for gives a signing exception.
  EXPECT_THROW(run(client->keyFor("w1", signer, upper.substr(1))), ArgumentError);
  EXPECT_THROW(run(client->keyFor("w1", nullptr, upper)), ArgumentError);
  try {
    run(client->keyFor("w1", signer, bsv::toHex(bsv::hash160(foreignKey(7)))));
    FAIL() << "foreign key";
  } catch (const AggregateSigningException& e) {
    EXPECT_EQ(e.message(), "Wallet w1 holds no key with public key hash " + bsv::toHex(bsv::hash160(foreignKey(7))));
  }
}

TEST_F(AggregateSigningClientTest, RecoveredKeysIncludeTheSigner) {
  crypto::Bytes32 scalar{};
  scalar[31] = 42;
  const crypto::PrivateKey key = crypto::PrivateKey::fromBytes(scalar);
  crypto::Bytes32 digest{};
  digest.fill(0x5a);
  const crypto::EcdsaSignature signature = crypto::ecdsaSign(key, digest);
  const auto candidates = AggregateSigningClient::recoverPublicKeys(signature, digest);
  // An ECDSA signature alone does not name its key; several keys fit the same signature and
  // digest, at most one for each recovery id. The test therefore asks for membership, not for a
  // single result.
  EXPECT_LE(candidates.size(), 4u);
  EXPECT_NE(std::find(candidates.begin(), candidates.end(), key.publicKey()), candidates.end());
}

// ---- against a stand-in wallet manager ----

class StandInManagerTest : public ActorsTest {
 protected:
  using Answer = std::function<runtime::MessagePtr(const WalletCommand&)>;

  void SetUp() override {
    // The actor keeps a plain pointer to the fixture and reads `answer` afresh for each message,
    // so a test can replace the answer between two requests. It must not handle messages once the
    // fixture is gone.
    auto* self = this;
    standIn = run(system->spawn("wallet-manager-stand-in", [self] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [self](runtime::testing::ScriptedActor& actor, runtime::MessagePtr m) {
            const auto* envelope = dynamic_cast<const WalletCommandMessage*>(m.get());
            if (envelope) {
              self->received.push_back(envelope->command);
              // The sender of a command is the one-shot reply actor the client made for it.
              // Keeping the reference lets a test see whether that actor was stopped.
              self->replyActors.push_back(actor.context().sender());
              if (self->answer) {
                // No answer set, or an answer that returns null, means silence, and the client is
                // left to its time-out.
                if (runtime::MessagePtr reply = self->answer(*envelope->command)) {
                  actor.context().sender()->tell(reply);
                }
              }
            }
            return makeReadyFuture();
          });
    }));
    client = std::make_unique<AggregateSigningClient>(*system, standIn, readModel, Duration::seconds(20));
  }

  std::shared_ptr<runtime::LocalActorRef> standIn;
  std::vector<std::shared_ptr<const WalletCommand>> received;
  std::vector<runtime::ActorRefPtr> replyActors;
  // Empty until a test sets it, so the manager starts out not replying.
  Answer answer;
  std::unique_ptr<AggregateSigningClient> client;
};

TEST_F(StandInManagerTest, ARequestEndsWithItsReplyItsRefusalOrItsTimeOut) {
  const KeyPath path = HdKeyPath{0, AddressChain::receive};
  Transaction tx;
  tx.inputs.push_back(bsv::TxInput{.prevout = outpoint('a', 0), .unlockingScript = {}, .sequence = 0xFFFFFFFF});
  tx.outputs.push_back(TxOutput{1, Script::fromHex("006a")});
  // Any key will do for the script: what matters in the cases below is how the request ends, not
  // whether the input could be spent.
  const Script locking = bsv::p2pkhLockingScript(bsv::hash160(crypto::PrivateKey::generate().publicKey().serialize(true)));

  // No reply: the client's own time-out, to the microsecond, and the reply
  // actor is gone.
  const Duration start = loop->now();
  try {
    run(client->signInputWithKey(path, 1000, locking, tx.toHex(), "w1"));
    FAIL() << "answered";
  } catch (const AggregateSigningException& e) {
    EXPECT_EQ(e.message(), "No reply from the wallet when signing input 0 within 0:00:20.000000");
  }
  // Measured on the loop's clock and compared exactly, so a second wait added to the first would
  // show up.
  EXPECT_EQ(loop->now() - start, Duration::seconds(20));
  ASSERT_EQ(replyActors.size(), 1u);
  EXPECT_FALSE(replyActors[0]->isAlive());

  // A refusal of the wallet side ends it with the refusal's text.
  answer = [](const WalletCommand& c) -> runtime::MessagePtr {
    // A general failure reply, not the InputSignedResponse a signing request normally gets. The
    // client has to accept it as an end to the request, or a locked wallet would look like a
    // time-out.
    return std::make_shared<WalletCommandFailed>(
        WalletCommandFailedReplyFields{.walletId = c.walletId(), .request = "SignInputCommand", .error = "locked"});
  };
  try {
    run(client->signInputWithKey(path, 1000, locking, tx.toHex(), "w1"));
    FAIL() << "signed";
  } catch (const AggregateSigningException& e) {
    EXPECT_EQ(e.message(), "locked");
  }
  // The reply actor must also be gone when the request ends by an exception and not only after the
  // time-out.
  EXPECT_FALSE(replyActors.back()->isAlive());

  // A signature by another key than the one reported is caught.
  crypto::Bytes32 a{}, b{};
  a[31] = 3;
  b[31] = 4;
  const crypto::PrivateKey signing = crypto::PrivateKey::fromBytes(a);
  const crypto::PrivateKey reported = crypto::PrivateKey::fromBytes(b);
  // Signs the very transaction, script and amount the client sent, with key 3, but reports key 4.
  // The signature is valid for the digest, so only the comparison with the reported key can reject
  // it. The locals are captured by reference, so this answer is usable only inside this test.
  answer = [&](const WalletCommand& c) -> runtime::MessagePtr {
    const auto& sign = dynamic_cast<const SignInputCommand&>(c);
    const Transaction parsed = Transaction::parse(bsv::fromHex(sign.rawHex));
    bsv::SighashCache cache(parsed);
    const Bytes signature =
        bsv::signInput(cache, 0, TxOutput{1000, Script::fromHex(sign.lockingScript)}, signing, 65);
    return std::make_shared<InputSignedResponse>(InputSignedReplyFields{.walletId = "w1",
                                                                        .signatureHex = bsv::toHex(signature),
                                                                        .publicKeyHex = reported.publicKey().toHex(),
                                                                        .success = true});
  };
  try {
    run(client->signInputWithKey(path, 1000, locking, tx.toHex(), "w1"));
    FAIL() << "trusted";
  } catch (const AggregateSigningException& e) {
    EXPECT_EQ(e.message(), "The signature for input 0 does not come from the reported key");
  }
  // Covers all three requests, including the ones that failed: the sighash type is fixed by the
  // client and does not depend on the reply.
  for (const auto& c : received) {
    const auto* sign = dynamic_cast<const SignInputCommand*>(c.get());
    ASSERT_NE(sign, nullptr);
    EXPECT_EQ(sign->sighashType, 65);
  }
}

TEST_F(StandInManagerTest, KeyPathsGoWithTheCommandForEveryCoinOrForNone) {
  // Two addresses the read model knows with their paths, and a watch address.
  AddressMetadata first{.address = "1First", .purpose = "receive"};
  first.chain = AddressChain::receive;
  first.derivationIndex = 4;
  AddressMetadata second = first;
  second.address = "1Second";
  second.derivationIndex = 5;
  AddressMetadata watched{.address = "1Watched", .purpose = "watch"};
  // The rows go straight into the read model without any wallet behind them; the made-up addresses
  // serve purely as lookup keys.
  for (const auto& row : {first, second, watched}) run(readModel->upsertAddress("w1", row));

  answer = [](const WalletCommand& c) -> runtime::MessagePtr {
    return std::make_shared<TransactionSignedResponse>(
        TransactionSignedReplyFields{.walletId = c.walletId(), .txid = "t", .signedTxHex = "signed", .success = true});
  };
  auto coin = [](std::string address, char fill) {
    BitcoinUtxo u;
    // 64 characters as in a txid in hex, which is why the fill letters are hex digits.
    u.txid = std::string(64, fill);
    u.vout = 0;
    u.address = std::move(address);
    return u;
  };
  struct Case {
    const char* name;
    std::vector<BitcoinUtxo> coins;
    // Expected number of key paths in the command: either one for each coin or 0. One known
    // address beside an unknown one still gives 0, not 1.
    std::size_t paths;
  };
  const Case cases[] = {
      {"every coin has a path", {coin("1First", 'a'), coin("1Second", 'b')}, 2},
      {"an unknown address", {coin("1First", 'a'), coin("1Unknown", 'b')}, 0},
      {"a watch address", {coin("1Watched", 'a'), coin("1Second", 'b')}, 0},
  };
  int checked = 0;
  for (const auto& c : cases) {
    // Neither "00" nor "signed" is a real transaction; the client passes both along as text. A
    // missing path or a watch address does not make the call fail here.
    EXPECT_EQ(run(client->signTransaction("t", "00", c.coins, "w1")), "signed") << c.name;
    const auto* sign = dynamic_cast<const SignTransactionCommand*>(received.back().get());
    ASSERT_NE(sign, nullptr) << c.name;
    EXPECT_EQ(sign->keyPaths.size(), c.paths) << c.name;
    // The coins themselves are listed in full even when the paths are left out, so the aggregate
    // can still look for the keys.
    EXPECT_EQ(sign->inputUtxoKeys.size(), c.coins.size()) << c.name;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(std::size(cases)));

  // A reply with `success` false and no error text, for which the client has to supply "unknown
  // error" itself.
  answer = [](const WalletCommand& c) -> runtime::MessagePtr {
    return std::make_shared<TransactionSignedResponse>(
        TransactionSignedReplyFields{.walletId = c.walletId(), .txid = "t", .success = false});
  };
  try {
    run(client->signTransaction("t", "00", {coin("1First", 'a')}, "w1"));
    FAIL() << "signed";
  } catch (const AggregateSigningException& e) {
    EXPECT_EQ(e.message(), "Wallet refused to sign t: unknown error");
  }
}

// ---- the signer alone ----

TEST(AggregateBackedSignerTest, EachSlotIsTakenFromTheSignaturesOrLeftPendingWithAPlaceholder) {
  auto loop = EventLoop::createVirtual();
  crypto::Bytes32 k1{}, k2{}, k3{};
  k1[31] = 1;
  k2[31] = 2;
  k3[31] = 3;
  const Bytes pub1 = crypto::PrivateKey::fromBytes(k1).publicKey().serialize(true);
  const Bytes pub2 = crypto::PrivateKey::fromBytes(k2).publicKey().serialize(true);
  const Bytes pub3 = crypto::PrivateKey::fromBytes(k3).publicKey().serialize(true);
  const TxOutput single{5000, bsv::p2pkhLockingScript(bsv::hash160(pub1))};
  const TxOutput twoOfThree{5000, bsv::multisigLockingScript(2, {pub1, pub2, pub3})};

  Transaction tx;
  tx.inputs.push_back(bsv::TxInput{.prevout = outpoint('a', 0), .unlockingScript = {}, .sequence = 0xFFFFFFFF});
  // An input with a default outpoint and a non-empty unlocking script, there for the stripping
  // check at the end. It is not signed, but as part of the transaction it does count in input 0's
  // digest.
  tx.inputs.push_back(bsv::TxInput{.prevout = bsv::OutPoint{}, .unlockingScript = Script::fromHex("51"),
                                   .sequence = 0xFFFFFFFF});
  tx.outputs.push_back(TxOutput{4000, Script::fromHex("006a")});
  // Rebuilds the digest part of the signing key with the client's own function. The spent script
  // and amount go into it, so input 0 has a different digest as a single-key output than as a
  // 2-of-3 output.
  const auto digestHex = [&](std::size_t input, const TxOutput& spent) {
    const auto d = AggregateSigningClient::sighashDigest(tx, 65, input, spent.lockingScript, spent.satoshis);
    return bsv::toHex(bsv::ByteView(d.data(), d.size()));
  };
  const Bytes placeholder = AggregateBackedSigner::placeholderSignature(65);

  struct Case {
    const char* name;
    TxOutput spent;
    std::optional<std::string> bound;
    int signs;  // times the same input is signed in the pass
    std::vector<std::string> keys;
  };
  const std::string d0 = digestHex(0, single);
  const std::string d0m = digestHex(0, twoOfThree);
  // The ":<slot>" part appears only for the output that needs two signatures, and "@abc" only for
  // the bound signer. The hash is taken as plain text here; its format is checked by keyFor, not
  // by the signer.
  const Case cases[] = {
      {"single key", single, std::nullopt, 1, {"65:" + d0}},
      {"2-of-3", twoOfThree, std::nullopt, 1, {"65:" + d0m + ":0", "65:" + d0m + ":1"}},
      {"bound to abc", single, std::string("abc"), 1, {"65:" + d0 + "@abc"}},
      {"the same input twice", single, std::nullopt, 2, {"65:" + d0}},
  };
  int checked = 0;
  for (const auto& c : cases) {
    auto pending = std::make_shared<PendingInputs>();
    AggregateBackedSigner base(65, std::make_shared<ObtainedSignatures>(), pending);
    // A bound signer and a plain copy both share the pending map of `base`, so `pending` sees what
    // either of them records.
    std::shared_ptr<AggregateBackedSigner> signer =
        c.bound ? base.boundTo(*c.bound) : std::make_shared<AggregateBackedSigner>(base);
    // A multisig builder is used even for single-key outputs because it simply collects what it is
    // given. How many signatures are asked for must follow from the spent output, not from this
    // builder.
    bsv::MultisigUnlockBuilder unlocker(3);
    for (int i = 0; i < c.signs; ++i) signer->sign(tx, c.spent, 0, unlocker);
    std::vector<std::string> keys;
    for (const auto& [key, input] : pending->entries()) {
      keys.push_back(key);
      EXPECT_EQ(input.inputIndex, 0u) << c.name;
      EXPECT_EQ(input.sighashType, 65u) << c.name;
      EXPECT_EQ(input.keyHash, c.bound) << c.name;
      EXPECT_EQ(input.unsignedHex, AggregateBackedSigner::withoutUnlockingScripts(tx)) << c.name;
    }
    EXPECT_EQ(keys, c.keys) << c.name;
    for (std::size_t slot = 0; slot < pending->entries().size(); ++slot) {
      EXPECT_EQ(pending->entries()[slot].second.slot, static_cast<int>(slot)) << c.name;
    }
    // Signing the same input twice records it once but must still fill both unlockers' slots: 1
    // key times 2 signs gives 2 placeholders. The 2-of-3 case gives 2 as well, from 2 keys signed
    // once.
    EXPECT_EQ(unlocker.signatures().size(), c.keys.size() * static_cast<std::size_t>(c.signs)) << c.name;
    for (const auto& s : unlocker.signatures()) EXPECT_EQ(s, placeholder) << c.name;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(std::size(cases)));

  // An obtained signature is used in place of the placeholder.
  auto signatures = std::make_shared<ObtainedSignatures>();
  (*signatures)["65:" + d0] = Bytes{0x30, 0x01};
  // The stored bytes are no complete DER signature. The signer hands over what it finds under the
  // key as it is; checking belongs to the client, before a signature enters the map.
  AggregateBackedSigner withSignature(65, signatures, std::make_shared<PendingInputs>());
  bsv::P2pkhUnlockBuilder unlocker(pub1);
  withSignature.sign(tx, single, 0, unlocker);
  // A slot served from the map must not be recorded as pending, since an empty pending list is
  // what ends the passes.
  EXPECT_TRUE(withSignature.pending()->empty());
  EXPECT_EQ(unlocker.signatures(), std::vector<Bytes>{(Bytes{0x30, 0x01})});

  // An input without a previous txid is written with the all-zero txid and
  // every unlocking script is emptied.
  const Transaction stripped = Transaction::parse(bsv::fromHex(AggregateBackedSigner::withoutUnlockingScripts(tx)));
  EXPECT_EQ(stripped.inputs[1].prevout.txidHex(), std::string(64, '0'));
  EXPECT_TRUE(stripped.inputs[1].unlockingScript.empty());
  EXPECT_EQ(stripped.outputs, tx.outputs);
  // The placeholder is a DER signature of r = s = 7f 11 .. 11.
  const auto [parsed, hashType] = bsv::parseSignatureWithHashType(placeholder);
  EXPECT_EQ(hashType, 65);
  // The leading 0x7f has its top bit clear, so DER adds no zero byte in front: r and s take 32
  // bytes each, the DER 70, and the whole placeholder 71 with the sighash byte.
  EXPECT_EQ(parsed.r()[0], 0x7f);
  EXPECT_EQ(parsed.s()[31], 0x11);
}

}  // namespace
}  // namespace qm::wallet::testing
