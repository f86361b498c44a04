/*
 * Talks to a Secret Service over D-Bus to give a test a keyring it can lock, unlock and read back,
 * and stands in for the prompter that would show unlock dialogs. A keyring first takes the
 * process's turn, a file lock counted under one shared mutex, then opens a connection and a
 * session that its later calls use. The held prompt has a connection of its own, served by a pump
 * thread: calls from the service arrive there and change state under a mutex, and the test's
 * thread waits on a condition variable for that state. Failed D-Bus calls mostly become
 * std::runtime_error through one helper.
 */
#include "testing/private_keyring.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "platform/crypto/random.h"

namespace qm::testing {
namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kService = "org.freedesktop.Secret.Service";
// gnome-keyring's own interface for making and unlocking a keyring with its
// password, without a prompt.
constexpr const char* kMasterPassword = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

// Takes ownership of the error.
[[noreturn]] void keyringFailed(const std::string& what, GError* error) {
  // The message is copied out before the error that owns its text is freed. A null error, or one
  // without a message, gives "failed" after the prefix.
  std::string message = what + ": " + (error != nullptr && error->message != nullptr ? error->message : "failed");
  if (error != nullptr) g_error_free(error);
  throw std::runtime_error(message);
}

// Blocks for at most 30 seconds (30'000 ms). The reply belongs to the caller, who must unref it;
// on an error there is no reply and this throws with `what` as the prefix. Floating `parameters`
// are consumed by the call, so callers do not free them.
GVariant* keyringCall(GDBusConnection* connection, const char* path, const char* interface, const char* method,
                      GVariant* parameters, const std::string& what) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, kSecrets, path, interface, method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, &error);
  if (error != nullptr) keyringFailed(what, error);
  return reply;
}

// The prompter's side of gnome-keyring's prompts (gcr's system prompter):
// the service begins a prompt with the path of its callback object, and the
// prompter calls back PromptReady with the person's answer, or PromptDone to
// end the prompt.
constexpr const char* kPrompterName = "org.gnome.keyring.SystemPrompter";
constexpr const char* kPrompterPath = "/org/gnome/keyring/Prompter";
// GDBus dispatches incoming calls by this description and checks their arguments against it, so
// the handler can unpack "(&o)" without checking the type. None of the methods has an out
// argument, which is why an empty reply fits all three.
constexpr const char* kPrompterXml =
    "<node><interface name='org.gnome.keyring.internal.Prompter'>"
    "<method name='BeginPrompting'><arg type='o' name='callback' direction='in'/></method>"
    "<method name='PerformPrompt'><arg type='o' name='callback' direction='in'/>"
    "<arg type='s' name='type' direction='in'/><arg type='a{sv}' name='properties' direction='in'/>"
    "<arg type='s' name='exchange' direction='in'/></method>"
    "<method name='StopPrompting'><arg type='o' name='callback' direction='in'/></method>"
    "</interface></node>";
constexpr const char* kPrompterCallback = "org.gnome.keyring.internal.Prompter.Callback";

// Runs on the pump thread, with `data` the HeldUnlockPrompt given at registration. The sender is
// kept beside the callback path because PromptDone must later be addressed to that same
// connection. Both strings are borrowed from the message and become std::string copies in the call
// to `opened`.
void prompterCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  if (std::string_view(method) == "BeginPrompting") {
    const gchar* callback = nullptr;
    g_variant_get(parameters, "(&o)", &callback);
    static_cast<HeldUnlockPrompt*>(data)->opened(sender, callback);
  }
  // Every call is answered; what a person would answer never comes.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The file whose lock is the turn at the service at `busAddress`: beside its
// bus socket (scripts/test makes it in a folder of its own), else in the
// temporary folder under a name of the address.
std::string privateServiceTurnFile(const std::string& busAddress) {
  constexpr std::string_view kUnixPath = "unix:path=";
  if (busAddress.starts_with(kUnixPath)) {
    // For "unix:path=/tmp/a/bus,guid=12" the comma is at 20 and the prefix is 10 long, so 10
    // characters are taken and the file is "/tmp/a/bus.turn". Without a comma the count stays
    // npos, which takes the rest of the address.
    const std::size_t end = busAddress.find(',');
    return busAddress.substr(kUnixPath.size(), end == std::string::npos ? end : end - kUnixPath.size()) + ".turn";
  }
  return (std::filesystem::temp_directory_path() /
          ("qm-secret-service-turn-" + std::to_string(std::hash<std::string>{}(busAddress))))
      .string();
}

// The process's turns: how many are held, and the locked file while any is.
struct PrivateServiceTurns {
  // Guards both fields below. An `fd` of -1 means that no lock is held, which is also the case in
  // a death test's child while `held` is above zero.
  std::mutex mutex;
  int held = 0;
  int fd = -1;
};
// Never destroyed: a keyring kept by a test program's global object ends
// its turn after the statics of this file are gone.
PrivateServiceTurns& privateServiceTurns() {
  static PrivateServiceTurns* const turns = new PrivateServiceTurns;
  return *turns;
}

// Whether this process is the child of a death test (GoogleTest runs the
// test again in a program it starts, and waits for it): it runs within its
// parent's turn, and would wait for good for one of its own.
bool inDeathTestChild() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  // The kernel separates the arguments in this file by NUL bytes, so each getline gives one
  // argument. Matching the start is enough, as the flag carries its value after it.
  while (std::getline(in, arg, '\0')) {
    if (arg.starts_with("--gtest_internal_run_death_test")) return true;
  }
  return false;
}

}  // namespace

PrivateServiceTurn::PrivateServiceTurn(const std::string& busAddress) {
  PrivateServiceTurns& turns = privateServiceTurns();
  // Held also while waiting for the file lock, so a second thread of this process waits here and
  // then finds the turn already taken, instead of opening the file again and blocking on its own
  // process's lock.
  const std::lock_guard<std::mutex> guard(turns.mutex);
  // The address matters for the first turn alone: a nested turn just raises the count, whatever
  // bus it names.
  if (turns.held == 0 && !inDeathTestChild()) {
    const std::string file = privateServiceTurnFile(busAddress);
    // The lock belongs to the open file description, so close-on-exec keeps a program started
    // meanwhile from inheriting the descriptor and holding the turn after this process has ended
    // it.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + file + ": " + std::strerror(errno));
    int taken = -1;
    do {
      // A signal can interrupt the wait, which is no failure, so it is begun again.
      taken = ::flock(fd, LOCK_EX);
    } while (taken != 0 && errno == EINTR);
    if (taken != 0) {
      // Copied before the close, which may change errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      throw std::runtime_error("cannot wait for the turn at " + file + ": " + why);
    }
    turns.fd = fd;
  }
  ++turns.held;
}

PrivateServiceTurn::~PrivateServiceTurn() {
  PrivateServiceTurns& turns = privateServiceTurns();
  const std::lock_guard<std::mutex> guard(turns.mutex);
  // Closing the last descriptor releases the lock. With turns nested two deep, the first
  // destructor takes `held` from 2 to 1 and leaves the file locked; the second reaches 0 and
  // closes it.
  if (--turns.held == 0 && turns.fd >= 0) {
    ::close(turns.fd);
    turns.fd = -1;
  }
}

std::optional<std::string> usePrivateSecretService() {
  const char* bus = std::getenv("QM_TEST_SECRET_SERVICE_BUS");
  // An unset variable and an empty one count the same, and the session bus address then stays as
  // it was.
  if (bus == nullptr || *bus == '\0') return std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
  return std::string(bus);
}

// Both constructors call this first, since the later calls need `connection_` and the secrets they
// pass name `session_`.
void PrivateKeyring::connect(const std::string& busAddress) {
  GError* error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) keyringFailed("cannot reach the private Secret Service", error);
  // A plain session: the password crosses the private bus as it is.
  GVariant* opened = keyringCall(connection_, kServicePath, kService, "OpenSession",
                                 g_variant_new("(sv)", "plain", g_variant_new_string("")), "cannot open a session");
  GVariant* output = nullptr;
  const gchar* session = nullptr;
  // "v" hands over a new reference, which is unreferenced below, while "&o" borrows from the
  // reply, so the session path is copied before the reply goes.
  g_variant_get(opened, "(v&o)", &output, &session);
  session_ = session;
  g_variant_unref(output);
  g_variant_unref(opened);
}

// The turn is taken in the initializer list, before anything is sent to the service. As a member
// it ends after the destructor's body, so the keyring's deletion still falls within it.
PrivateKeyring::PrivateKeyring(const std::string& busAddress) : turn_(busAddress), password_(crypto::uuidV4()) {
  connect(busAddress);
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  const std::string label = "quillmoor-test-" + crypto::uuidV4();
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                        g_variant_new_string(label.c_str()));
  // The inner tuple is a Secret Service secret: session, parameters, value and content type. The
  // parameters are an empty byte array, as a plain session has none, and the password goes as its
  // bytes without a closing NUL. `properties` is a builder, which g_variant_new ends and consumes.
  GVariant* made = keyringCall(
      connection_, kServicePath, kMasterPassword, "CreateWithMasterPassword",
      g_variant_new("(a{sv}(o@ay@ays))", &properties, session_.c_str(),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password_.data(), password_.size(), 1),
                    "text/plain"),
      "cannot make a keyring");
  const gchar* path = nullptr;
  g_variant_get(made, "(&o)", &path);
  path_ = path;
  g_variant_unref(made);
}

// Clearing `made_` is what makes the destructor leave this keyring and its items in place.
PrivateKeyring::PrivateKeyring(const std::string& busAddress, std::string password)
    : turn_(busAddress), password_(std::move(password)), made_(false) {
  connect(busAddress);
  GVariant* alias = keyringCall(connection_, kServicePath, kService, "ReadAlias", g_variant_new("(s)", "default"),
                                "cannot read the default keyring");
  const gchar* path = nullptr;
  g_variant_get(alias, "(&o)", &path);
  path_ = path;
  g_variant_unref(alias);
  // The service answers "/" for an alias that names no collection. The connection is released by
  // hand because the destructor will not run after the throw; the turn, a finished member, ends by
  // itself.
  if (path_ == "/") {
    g_object_unref(connection_);
    throw std::runtime_error("the private Secret Service has no default keyring");
  }
}

std::unique_ptr<PrivateKeyring> PrivateKeyring::defaultKeyring(const std::string& busAddress, std::string password) {
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<PrivateKeyring>(new PrivateKeyring(busAddress, std::move(password)));
}

PrivateKeyring::~PrivateKeyring() {
  if (!made_) {
    g_object_unref(connection_);
    return;
  }
  // The calls inside can throw, and an exception leaving a destructor would end the program. A
  // test may also have left the keyring locked, so it is unlocked with its password before it is
  // deleted.
  try {
    if (locked()) unlock();
    GVariant* deleted = keyringCall(connection_, path_.c_str(), "org.freedesktop.Secret.Collection", "Delete",
                                    nullptr, "cannot delete the keyring");
    g_variant_unref(deleted);
  } catch (const std::exception&) {
    // The private service goes with the run.
  }
  g_object_unref(connection_);
}

void PrivateKeyring::lock() {
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&objects, "o", path_.c_str());
  GVariant* reply = keyringCall(connection_, kServicePath, kService, "Lock", g_variant_new("(ao)", &objects),
                                "cannot lock the keyring");
  g_variant_unref(reply);
  // The Lock call can succeed without the keyring being locked, so the state is read back instead
  // of taken from the reply.
  if (!locked()) throw std::runtime_error("the keyring did not lock");
}

// Sends the same kind of secret as the keyring's creation, with the password kept in `password_`.
// It throws when the service answers with an error, but unlike `lock` does not read the state
// back.
void PrivateKeyring::unlock() {
  GVariant* reply = keyringCall(
      connection_, kServicePath, kMasterPassword, "UnlockWithMasterPassword",
      g_variant_new("(o(o@ay@ays))", path_.c_str(), session_.c_str(),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password_.data(), password_.size(), 1),
                    "text/plain"),
      "cannot unlock the keyring");
  g_variant_unref(reply);
}

bool PrivateKeyring::locked() const {
  GVariant* reply = keyringCall(connection_, path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                "cannot read whether the keyring is locked");
  GVariant* value = nullptr;
  // The property arrives as a variant inside the reply's tuple. Unpacking it gives a reference of
  // its own, so both are released.
  g_variant_get(reply, "(v)", &value);
  const bool out = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// The order matters: the object is registered and the signal subscribed before the pump starts,
// and the name is requested last, so neither a prompt nor the news of the name can arrive before
// something is there to take it.
HeldUnlockPrompt::HeldUnlockPrompt(const std::string& busAddress) : context_(g_main_context_new()) {
  GError* error = nullptr;
  // The prompter's calls and the bus's signals are served on the pump's
  // context.
  g_main_context_push_thread_default(context_);
  connection_ = g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // One `error` runs through the setup, and each step is skipped once an earlier one has set it,
  // so the failure branch below reports the first.
  if (error == nullptr) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPrompterXml, &error);
    static const GDBusInterfaceVTable table = {prompterCall, nullptr, nullptr, {}};
    if (error == nullptr) {
      registration_ =
          g_dbus_connection_register_object(connection_, kPrompterPath, node->interfaces[0], &table, this, nullptr, &error);
      g_dbus_node_info_unref(node);
    }
  }
  if (error == nullptr) {
    g_dbus_connection_signal_subscribe(
        connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameAcquired", "/org/freedesktop/DBus",
        kPrompterName, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          static_cast<HeldUnlockPrompt*>(data)->acquired();
        },
        this, nullptr);
  }
  // Popped before the failure branch, so the calling thread gets its former default context back
  // whether or not the setup worked.
  g_main_context_pop_thread_default(context_);
  // The loop and the pump do not exist yet, so `stop` cannot be used here, and what was made is
  // released piece by piece.
  if (error != nullptr) {
    if (connection_ != nullptr) {
      if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
      g_object_unref(connection_);
    }
    g_main_context_unref(context_);
    keyringFailed("cannot hold the unlock prompt", error);
  }
  loop_ = g_main_loop_new(context_, FALSE);
  // The lambda copies the two pointers and not `this`. Both stay valid while the loop runs,
  // because `stop` joins the thread before it drops them.
  pump_ = std::thread([context = context_, loop = loop_] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  // An activated prompter is replaced where it lets itself be; another
  // test's held prompt is waited for in the queue (it lasts moments).
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kPrompterName, 0x2u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr,
      &error);
  if (reply != nullptr) g_variant_unref(reply);
  std::unique_lock lock(mutex_);
  // The reply to RequestName may mean either owned or queued, so it is not examined; `acquired`,
  // run by the pump on NameAcquired, settles both cases. The predicate also covers a signal that
  // came before this wait began.
  if (error == nullptr && !changed_.wait_for(lock, std::chrono::seconds(60), [this] { return owner_; })) {
    error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the name stayed held by another prompter");
  }
  lock.unlock();
  if (error != nullptr) {
    // The pump is running by now, and destroying a std::thread that was not joined would end the
    // program.
    stop();
    keyringFailed("cannot hold the unlock prompt", error);
  }
}

void HeldUnlockPrompt::acquired() {
  std::lock_guard lock(mutex_);
  owner_ = true;
  changed_.notify_all();
}

// Needs a started pump and must run once, as it frees everything without clearing the pointers.
// After the join no handler can run on this object, so the connection, loop and context can go.
void HeldUnlockPrompt::stop() {
  // The name goes with the connection; the pump stops after it.
  g_dbus_connection_unregister_object(connection_, registration_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_main_loop_quit(loop_);
  pump_.join();
  g_object_unref(connection_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

HeldUnlockPrompt::~HeldUnlockPrompt() {
  // Must come before `stop`, since PromptDone is sent over the connection that `stop` closes.
  close();
  stop();
}

void HeldUnlockPrompt::opened(std::string service, std::string callback) {
  std::lock_guard lock(mutex_);
  // Counts prompts held and prompts ended at once alike, and is not lowered when one closes.
  ++prompts_;
  if (closed_) {
    // Closed already: ended at once, after the answer to its opening.
    g_dbus_connection_call(connection_, service.c_str(), callback.c_str(), kPrompterCallback, "PromptDone", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  } else {
    held_.emplace_back(std::move(service), std::move(callback));
  }
  changed_.notify_all();
}

bool HeldUnlockPrompt::waitForPrompt(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  // Returns at once if a prompt has ever been opened here, even one closed since; it does not wait
  // for a further one.
  return changed_.wait_for(lock, limit, [this] { return prompts_ > 0; });
}

std::size_t HeldUnlockPrompt::prompts() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

void HeldUnlockPrompt::close() {
  std::vector<std::pair<std::string, std::string>> held;
  {
    // The list is taken out under the lock and the calls are made without it, as each may take up
    // to 30 seconds and `opened` needs the lock on the pump thread. With `closed_` set in the same
    // step, a prompt lands either in this list or in the branch that ends it at once. A second
    // close finds the list empty.
    std::lock_guard lock(mutex_);
    closed_ = true;
    held = std::exchange(held_, {});
  }
  for (const auto& [service, callback] : held) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, service.c_str(), callback.c_str(), kPrompterCallback,
                                                  "PromptDone", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 30'000,
                                                  nullptr, &error);
    // A prompt its service ended already needs no end.
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) g_error_free(error);
  }
}

// Makes one call for the list of item paths, then two for each item: its attributes for the name,
// its secret for the value. Two items with the same "key" attribute share one entry, and the later
// one in the list wins.
std::map<std::string, std::string> PrivateKeyring::items() const {
  std::map<std::string, std::string> out;
  GVariant* reply = keyringCall(connection_, path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Items"),
                                "cannot list the keyring's items");
  GVariant* paths = nullptr;
  g_variant_get(reply, "(v)", &paths);
  GVariantIter iter;
  g_variant_iter_init(&iter, paths);
  const gchar* item = nullptr;
  // "&o" lends a string that lives inside `paths`, which is therefore released after the loop.
  while (g_variant_iter_next(&iter, "&o", &item)) {
    std::string name = item;
    GVariant* attributes = keyringCall(connection_, item, "org.freedesktop.DBus.Properties", "Get",
                                       g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
                                       "cannot read an item's attributes");
    GVariant* map = nullptr;
    g_variant_get(attributes, "(v)", &map);
    const gchar* key = nullptr;
    if (g_variant_lookup(map, "key", "&s", &key)) name = key;
    g_variant_unref(map);
    g_variant_unref(attributes);
    GVariant* secret = keyringCall(connection_, item, "org.freedesktop.Secret.Item", "GetSecret",
                                   g_variant_new("(o)", session_.c_str()), "cannot read an item's secret");
    GVariant* value = nullptr;
    // Of the secret's four fields the third, the value, is taken, and null skips the others. The
    // plain session means these bytes are the secret itself.
    g_variant_get(secret, "((o@ay@ays))", nullptr, nullptr, &value, nullptr);
    gsize length = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(value, &length, 1));
    // Built from the length, so a NUL byte within a secret does not cut it short.
    out[name] = std::string(bytes, length);
    g_variant_unref(value);
    g_variant_unref(secret);
  }
  g_variant_unref(paths);
  g_variant_unref(reply);
  return out;
}

}  // namespace qm::testing
