#include "wallet/model/plugin_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/model/script_type_registry.h"

namespace qm::wallet {
namespace {

class FixedLock : public LockingScriptBuilder {
 public:
  explicit FixedLock(bsv::Script script) : script_(std::move(script)) {}
  bsv::Script lockingScript() const override { return script_; }

 private:
  bsv::Script script_;
};

// A plugin whose answers the test sets.
class FakePlugin : public ScriptPlugin {
 public:
  explicit FakePlugin(std::string id) : id_(std::move(id)) {}
  std::function<std::optional<std::string>(const bsv::Script&)> identify = [](const bsv::Script&) {
    return std::nullopt;
  };
  std::function<std::optional<Value>(const bsv::Script&)> metadata = [](const bsv::Script&) { return std::nullopt; };
  std::function<std::shared_ptr<const LockingScriptBuilder>(const PluginOutputSpec&)> lock =
      [](const PluginOutputSpec&) { return nullptr; };

  std::string pluginId() const override { return id_; }
  std::optional<std::string> identifyScript(const bsv::Script& s) const override { return identify(s); }
  std::optional<Value> extractMetadata(const bsv::Script& s) const override { return metadata(s); }
  std::shared_ptr<const LockingScriptBuilder> createLockBuilder(const PluginOutputSpec& spec) const override {
    return lock(spec);
  }

 private:
  std::string id_;
};

PluginOutputSpec specFor(std::string id) {
  return PluginOutputSpec(std::move(id), "token", Value::emptyMap(), BigInt(1));
}

class PluginRegistryTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  PluginRegistry& registry = PluginRegistry::instance();
  const bsv::Script script = bsv::Script::fromHex("51");
};

TEST_F(PluginRegistryTest, RegisteringAnIdTwiceFailsUntilItIsUnregistered) {
  registry.registerPlugin(std::make_shared<FakePlugin>("pushdrop"));
  try {
    registry.registerPlugin(std::make_shared<FakePlugin>("pushdrop"));
    ADD_FAILURE() << "no error";
  } catch (const StateError& e) {
    EXPECT_EQ(e.toString(),
              "Bad state: Plugin \"pushdrop\" is already registered. Unregister it first if you need to replace it.");
  }
  EXPECT_TRUE(registry.isRegistered("pushdrop"));
  registry.unregister("pushdrop");
  EXPECT_FALSE(registry.isRegistered("pushdrop"));
  registry.unregister("pushdrop");  // unknown: nothing happens
  auto replacement = std::make_shared<FakePlugin>("pushdrop");
  registry.registerPlugin(replacement);
  EXPECT_EQ(registry.plugin("pushdrop"), replacement);
  EXPECT_EQ(registry.plugin("other"), nullptr);
}

TEST_F(PluginRegistryTest, WithNoPluginNothingIsIdentifiedOrLocked) {
  LogCapture capture;
  EXPECT_EQ(registry.identifyScript(script), std::nullopt);
  EXPECT_EQ(registry.createLockBuilder(specFor("pushdrop")), nullptr);
  EXPECT_EQ(registry.extractMetadata("pushdrop", script), std::nullopt);
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(PluginRegistryTest, FirstPluginInRegistrationOrderThatAnswersWins) {
  auto a = std::make_shared<FakePlugin>("a");
  auto b = std::make_shared<FakePlugin>("b");
  auto c = std::make_shared<FakePlugin>("c");
  b->identify = [](const bsv::Script&) { return std::optional<std::string>("second"); };
  c->identify = [](const bsv::Script&) { return std::optional<std::string>("third"); };
  registry.registerPlugin(a);
  registry.registerPlugin(c);
  registry.registerPlugin(b);
  EXPECT_EQ(registry.identifyScript(script), std::make_pair(std::string("c"), std::string("third")));
}

TEST_F(PluginRegistryTest, APluginThatThrowsIsSkippedWithAWarningAndItsStack) {
  auto failing = std::make_shared<FakePlugin>("broken");
  failing->identify = [](const bsv::Script&) -> std::optional<std::string> { throw StateError("boom"); };
  auto working = std::make_shared<FakePlugin>("tokens");
  working->identify = [](const bsv::Script&) { return std::optional<std::string>("mint"); };
  registry.registerPlugin(failing);
  registry.registerPlugin(working);

  LogCapture capture;
  EXPECT_EQ(registry.identifyScript(script), std::make_pair(std::string("tokens"), std::string("mint")));
  ASSERT_EQ(capture.records().size(), 1u);
  const LogRecord& r = capture.records()[0];
  EXPECT_EQ(r.level, Level::WARNING);
  EXPECT_EQ(r.loggerName, "PluginRegistry");
  EXPECT_EQ(r.message,
            "Plugin \"broken\" threw while identifying a script; skipping it and trying the other plugins: Bad state: "
            "boom");
  EXPECT_EQ(r.error, "Bad state: boom");
  ASSERT_TRUE(r.stackTrace.has_value());
  EXPECT_FALSE(r.stackTrace->empty());
}

TEST_F(PluginRegistryTest, MetadataAndLockBuildingAskOnlyTheNamedPlugin) {
  auto tokens = std::make_shared<FakePlugin>("tokens");
  tokens->metadata = [](const bsv::Script&) { return std::optional<Value>(Value::map({{"amount", 5}})); };
  tokens->lock = [](const PluginOutputSpec&) { return std::make_shared<FixedLock>(bsv::Script::fromHex("6a")); };
  registry.registerPlugin(tokens);

  LogCapture capture;
  EXPECT_EQ(registry.extractMetadata("tokens", script), Value::map({{"amount", 5}}));
  EXPECT_EQ(registry.extractMetadata("unknown", script), std::nullopt);
  auto lock = registry.createLockBuilder(specFor("tokens"));
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->lockingScript().toHex(), "6a");
  EXPECT_EQ(registry.createLockBuilder(specFor("unknown")), nullptr);
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(PluginRegistryTest, FailuresOfMetadataAndLockBuildingGiveNoneWithAWarning) {
  auto broken = std::make_shared<FakePlugin>("broken");
  broken->metadata = [](const bsv::Script&) -> std::optional<Value> { throw std::runtime_error("bad token"); };
  broken->lock = [](const PluginOutputSpec&) -> std::shared_ptr<const LockingScriptBuilder> {
    throw ArgumentError("no outputs");
  };
  registry.registerPlugin(broken);

  LogCapture capture;
  EXPECT_EQ(registry.extractMetadata("broken", script), std::nullopt);
  EXPECT_EQ(registry.createLockBuilder(specFor("broken")), nullptr);
  ASSERT_EQ(capture.records().size(), 2u);
  EXPECT_EQ(capture.records()[0].message,
            "Plugin \"broken\" threw while extracting the metadata of a script; the script stays attributed to it "
            "with no metadata: bad token");
  EXPECT_EQ(capture.records()[1].message,
            "Plugin \"broken\" threw while building a locking script for \"token\": Invalid argument(s): no outputs");
  for (const LogRecord& r : capture.records()) {
    EXPECT_EQ(r.level, Level::WARNING);
    EXPECT_TRUE(r.stackTrace.has_value());
  }
}

TEST(PluginRegistryPerLoop, APluginRegisteredOnOneLoopIsNotSeenOnAnother) {
  auto first = EventLoop::createVirtual();
  PluginRegistry::instance().registerPlugin(std::make_shared<FakePlugin>("pushdrop"));
  EXPECT_TRUE(PluginRegistry::instance().isRegistered("pushdrop"));
  EXPECT_EQ(ScriptTypeRegistry::toBitcoinScriptType("pushdrop:token"), BitcoinScriptType::custom);
  {
    // A newer loop on the same thread has a registry of its own.
    auto second = EventLoop::createVirtual();
    EXPECT_FALSE(PluginRegistry::instance().isRegistered("pushdrop"));
    EXPECT_EQ(ScriptTypeRegistry::toBitcoinScriptType("pushdrop:token"), BitcoinScriptType::unknown);
    PluginRegistry::instance().registerPlugin(std::make_shared<FakePlugin>("pushdrop"));
  }
  // Back on the first loop, which kept its own.
  EXPECT_TRUE(PluginRegistry::instance().isRegistered("pushdrop"));

  // A loop on another thread.
  bool seenThere = true;
  std::thread other([&seenThere] {
    auto loop = EventLoop::createVirtual();
    seenThere = PluginRegistry::instance().isRegistered("pushdrop");
  });
  other.join();
  EXPECT_FALSE(seenThere);
}

TEST(PluginRegistryPerLoop, ALoopBornWhereADeadOneLivedStartsEmpty) {
  for (int i = 0; i < 3; ++i) {
    auto loop = EventLoop::createVirtual();
    EXPECT_FALSE(PluginRegistry::instance().isRegistered("pushdrop")) << i;
    PluginRegistry::instance().registerPlugin(std::make_shared<FakePlugin>("pushdrop"));
  }
}

TEST(PluginRegistryPerLoop, ThereIsNoRegistryWithoutALoop) {
  std::string error;
  std::thread bare([&error] {
    try {
      PluginRegistry::instance();
    } catch (const StateError& e) {
      error = e.toString();
    }
  });
  bare.join();
  EXPECT_EQ(error, "Bad state: No event loop on this thread");
}

}  // namespace
}  // namespace qm::wallet
