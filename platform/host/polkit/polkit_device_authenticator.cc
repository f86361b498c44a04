/*
 * Asks the polkit authority over D-Bus whether this process may perform the configured action, and
 * turns the answer into a yes, a no or an exception. `polkitCheck` does the blocking work on a
 * one-shot worker and hands back a `PolkitReply` of plain values, so no GLib object crosses
 * threads. Both `unavailableReason` and `authenticate` await it, the first without user
 * interaction and the second with it, and each reads the same reply kinds in its own way. They
 * share `noAgent_`, which `authenticate` sets or clears and `unavailableReason` consults before it
 * asks the bus.
 */
#include "platform/host/polkit/polkit_device_authenticator.h"

#include <gio/gio.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <utility>

#include "platform/worker/one_shot_worker.h"

namespace qm::host {

namespace {

// The authority's answer to one check, as plain values for the way back
// from the worker.
struct PolkitReply {
  enum class Kind {
    authorized,   // yes
    challenge,    // no, but authenticating would give yes
    refused,      // no
    dismissed,    // no: the user closed the agent's dialog
    unavailable,  // no bus, no authority, or the authority does not know the action
    failed,       // the bus failed while asking
  };
  // Each return path of `polkitCheck` sets the kind; until then a reply counts as a failure, not
  // as an answer.
  Kind kind = Kind::failed;
  // Filled for `unavailable` and `failed` only, and empty for the four kinds that are real
  // answers.
  std::string message;
};

// Bit in the flags argument of CheckAuthorization. With 0 the authority answers at once and opens
// no dialog.
constexpr guint32 kAllowUserInteraction = 1;

// The start time of this process as polkit reads it: field 22 of
// /proc/self/stat, in clock ticks since boot. 0 (polkit then reads it
// itself) when it cannot be read.
std::uint64_t polkitProcessStartTime() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The command name (field 2) is in parentheses and may hold spaces or
  // parentheses itself: count the fields after the last ")".
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::string_view rest = std::string_view(line).substr(close + 1);
  std::string_view field;
  // Field 3 is the first after the name. For "42 (my (app)) S 1 ..." the rest is " S 1 ...", so
  // number 3 takes "S" and number 4 takes "1"; when the loop ends, `field` holds field 22.
  for (int number = 3; number <= 22; ++number) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return 0;
    rest = rest.substr(start);
    const std::size_t end = rest.find(' ');
    field = rest.substr(0, end);
    // After the last field the rest is empty, so a line with too few fields ends in the return of
    // 0 on the next pass.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  std::uint64_t ticks = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  // The whole field must be a number that fits: "12x" or an overflowing value gives 0, not a
  // partial result.
  if (error != std::errc() || end != field.data() + field.size()) return 0;
  return ticks;
}

// Takes ownership of the error; its message without GDBus's remote-error
// prefix.
std::string polkitErrorMessage(GError* error) {
  if (error == nullptr) return "unknown failure";
  // Edits the message in place, so it must come before the copy: "GDBus.Error:some.Name: text"
  // becomes "text".
  g_dbus_error_strip_remote_error(error);
  std::string message = error->message != nullptr ? error->message : "unknown failure";
  g_error_free(error);
  return message;
}

// Whether a failed call means nobody could answer it (rather than that the
// bus broke while asking).
bool polkitNobodyAnswers(const GError* error, const std::string& remoteName) {
  static constexpr std::string_view kUnanswered[] = {
      "org.freedesktop.DBus.Error.ServiceUnknown",   "org.freedesktop.DBus.Error.NameHasNoOwner",
      "org.freedesktop.DBus.Error.UnknownMethod",    "org.freedesktop.DBus.Error.UnknownObject",
      "org.freedesktop.DBus.Error.UnknownInterface",
  };
  for (std::string_view name : kUnanswered) {
    if (remoteName == name) return true;
  }
  // An error may carry only GIO's own code and no remote name, so the codes are matched as well. A
  // null error matches none of them.
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
}

// The blocking check, run on a one-shot worker: a private connection to the
// bus, one CheckAuthorization, the connection closed. Private, because GIO's
// shared bus connections end the process when their bus goes away.
PolkitReply polkitCheck(std::optional<std::string> busAddress, std::string actionId, bool interactive) {
  PolkitReply reply;
  GError* error = nullptr;
  std::string address;
  if (busAddress) {
    address = *busAddress;
  } else {
    // The string returned belongs to the caller, so it is copied into `address` and freed.
    gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (system == nullptr) {
      reply.kind = PolkitReply::Kind::unavailable;
      reply.message = "The system bus cannot be found: " + polkitErrorMessage(error);
      return reply;
    }
    address = system;
    g_free(system);
  }
  // The message bus flag makes GIO say Hello to the bus and get a unique name, without which a bus
  // routes no calls for the connection.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    reply.kind = PolkitReply::Kind::unavailable;
    reply.message = "The bus cannot be reached: " + polkitErrorMessage(error);
    return reply;
  }

  GVariantBuilder subject;
  g_variant_builder_init(&subject, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&subject, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(getpid())));
  g_variant_builder_add(&subject, "{sv}", "start-time", g_variant_new_uint64(polkitProcessStartTime()));
  g_variant_builder_add(&subject, "{sv}", "uid", g_variant_new_int32(static_cast<gint32>(getuid())));
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
  // The call consumes both builders, so neither is cleared by hand. The result is a floating
  // reference, which the D-Bus call below takes over. The details stay empty, and the last
  // argument is an empty cancellation id.
  GVariant* parameters = g_variant_new("((sa{sv})sa{ss}us)", "unix-process", &subject, actionId.c_str(), &details,
                                       interactive ? kAllowUserInteraction : 0u, "");
  const std::string name(PolkitDeviceAuthenticator::kAuthorityName);
  const std::string path(PolkitDeviceAuthenticator::kAuthorityPath);
  const std::string interface(PolkitDeviceAuthenticator::kAuthorityInterface);
  // G_MAXINT switches off the reply time-out for a prompt, while -1 keeps GDBus's default for the
  // silent check. The reply type is checked here, so a reply of another shape arrives as an error
  // and the unpacking below can rely on its format.
  GVariant* result = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface.c_str(),
                                                 "CheckAuthorization", parameters, G_VARIANT_TYPE("((bba{ss}))"),
                                                 G_DBUS_CALL_FLAGS_NONE, interactive ? G_MAXINT : -1, nullptr, &error);
  // Closed on success and failure alike, before the result is looked at. The null error argument
  // keeps a failed close from touching `error`, which still describes the call.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);

  if (result == nullptr) {
    // The remote name has to be read first, because `polkitErrorMessage` strips it from the error
    // and then frees the error.
    gchar* remote = error != nullptr ? g_dbus_error_get_remote_error(error) : nullptr;
    const std::string remoteName = remote != nullptr ? remote : "";
    g_free(remote);
    if (polkitNobodyAnswers(error, remoteName)) {
      reply.kind = PolkitReply::Kind::unavailable;
      reply.message = "No polkit authority answers on the bus: " + polkitErrorMessage(error);
    } else if (remoteName.starts_with("org.freedesktop.PolicyKit1.Error.")) {
      // For example an action that is not registered.
      reply.kind = PolkitReply::Kind::unavailable;
      reply.message = "The polkit authority refused the check: " + polkitErrorMessage(error);
    } else {
      // Everything else, such as a connection lost in mid-call, says nothing about whether a
      // prompt is possible, so it is kept apart from `unavailable`.
      reply.kind = PolkitReply::Kind::failed;
      reply.message = polkitErrorMessage(error);
    }
    return reply;
  }
  gboolean authorized = FALSE;
  gboolean challenge = FALSE;
  GVariant* resultDetails = nullptr;
  g_variant_get(result, "((bb@a{ss}))", &authorized, &challenge, &resultDetails);
  const gchar* dismissed = nullptr;
  // "&s" borrows the text from `resultDetails`, so the comparison must be done before the unref
  // below.
  const bool wasDismissed =
      g_variant_lookup(resultDetails, "polkit.dismissed", "&s", &dismissed) && std::string_view(dismissed) == "true";
  g_variant_unref(resultDetails);
  g_variant_unref(result);
  // The order decides: a yes wins over everything, and a dismissed dialog counts as dismissed even
  // if the challenge flag is set too.
  if (authorized) {
    reply.kind = PolkitReply::Kind::authorized;
  } else if (wasDismissed) {
    reply.kind = PolkitReply::Kind::dismissed;
  } else if (challenge) {
    reply.kind = PolkitReply::Kind::challenge;
  } else {
    reply.kind = PolkitReply::Kind::refused;
  }
  return reply;
}

constexpr const char* kNoAgent = "No polkit authentication agent answered";

}  // namespace

std::shared_ptr<PolkitDeviceAuthenticator> PolkitDeviceAuthenticator::create(PolkitOptions options) {
  return std::make_shared<PolkitDeviceAuthenticator>(std::move(options));
}

PolkitDeviceAuthenticator::PolkitDeviceAuthenticator(PolkitOptions options) : options_(std::move(options)) {}

Future<std::optional<std::string>> PolkitDeviceAuthenticator::unavailableReason() {
  // Held in the coroutine's frame, so the object outlives the co_await even if its owner lets go
  // meanwhile.
  std::shared_ptr<PolkitDeviceAuthenticator> self = shared_from_this();
  if (noAgent_) co_return *noAgent_;
  PolkitReply reply = co_await runOneShotWorker(&polkitCheck, options_.busAddress, options_.actionId, false);
  switch (reply.kind) {
    // A challenge is good news here: the check ran without interaction, so it only says that a
    // prompt would be needed. In `authenticate` the same kind means that no agent took the prompt.
    case PolkitReply::Kind::authorized:
    case PolkitReply::Kind::challenge:
      co_return std::nullopt;
    case PolkitReply::Kind::refused:
    case PolkitReply::Kind::dismissed:
      co_return std::string("The desktop's polkit policy refuses ") + options_.actionId;
    case PolkitReply::Kind::unavailable:
      co_return reply.message;
    // Leaves the switch for the throw below, as the one kind that answers nothing.
    case PolkitReply::Kind::failed:
      break;
  }
  throw DeviceAuthenticationError("Could not ask the polkit authority", reply.message);
}

Future<bool> PolkitDeviceAuthenticator::available() {
  std::shared_ptr<PolkitDeviceAuthenticator> self = shared_from_this();
  std::optional<std::string> reason = co_await unavailableReason();
  co_return !reason.has_value();
}

Future<bool> PolkitDeviceAuthenticator::authenticate(std::string) {
  std::shared_ptr<PolkitDeviceAuthenticator> self = shared_from_this();
  // Thrown inside a coroutine, so the caller gets it through the future and not from the call
  // itself.
  if (prompting_) throw DeviceAuthenticationError("already prompting");
  // Placed before the first co_await, so a second call made while the worker waits meets the check
  // above.
  OpenPromptMark mark(prompting_);
  PolkitReply reply = co_await runOneShotWorker(&polkitCheck, options_.busAddress, options_.actionId, true);
  switch (reply.kind) {
    case PolkitReply::Kind::authorized:
      noAgent_.reset();
      co_return true;
    // A refusal or a dismissal is an answer too, so it ends an earlier finding that no agent is
    // there.
    case PolkitReply::Kind::refused:
    case PolkitReply::Kind::dismissed:
      noAgent_.reset();
      co_return false;
    case PolkitReply::Kind::challenge:
      noAgent_ = kNoAgent;
      throw DeviceAuthenticationUnavailable(kNoAgent);
    // `noAgent_` stays as it was, since an authority that cannot be asked tells nothing about
    // agents.
    case PolkitReply::Kind::unavailable:
      throw DeviceAuthenticationUnavailable(reply.message);
    case PolkitReply::Kind::failed:
      break;
  }
  throw DeviceAuthenticationError("The polkit authority failed", reply.message);
}

}  // namespace qm::host
