// Locks the default keyring of the Secret Service on the session bus, or
// unlocks it with its password read from standard input, as a person does
// in the desktop's keyring manager (gnome-keyring's own interface, so no
// prompt): for the person runs, whose program meets the keyring locked and
// then unlocked.
//
//   person_keyring lock
//   person_keyring unlock < PASSWORD
//   person_keyring locked          (prints "true" or "false")
//
// Exits with 1 when the service refuses, 2 on bad arguments.

#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kService = "org.freedesktop.Secret.Service";
constexpr const char* kMasterPassword = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* parameters, const char* what) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kSecrets, path, interface, method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, &error);
  if (error != nullptr) {
    const std::string message = std::string(what) + ": " + error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  return reply;
}

std::string defaultKeyring(GDBusConnection* bus) {
  GVariant* reply = call(bus, kServicePath, kService, "ReadAlias", g_variant_new("(s)", "default"),
                         "cannot read the default keyring");
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  std::string out = path;
  g_variant_unref(reply);
  if (out == "/") throw std::runtime_error("there is no default keyring");
  return out;
}

bool locked(GDBusConnection* bus, const std::string& keyring) {
  GVariant* reply = call(bus, keyring.c_str(), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                         "cannot read whether the keyring is locked");
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool out = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc == 2 ? argv[1] : "";
  if (what != "lock" && what != "unlock" && what != "locked") {
    std::fputs("usage: person_keyring lock|unlock|locked (unlock reads the password from standard input)\n", stderr);
    return 2;
  }
  try {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error != nullptr) {
      const std::string message = std::string("cannot reach the session bus: ") + error->message;
      g_error_free(error);
      throw std::runtime_error(message);
    }
    const std::string keyring = defaultKeyring(bus);
    if (what == "locked") {
      std::puts(locked(bus, keyring) ? "true" : "false");
    } else if (what == "lock") {
      GVariantBuilder objects;
      g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
      g_variant_builder_add(&objects, "o", keyring.c_str());
      g_variant_unref(call(bus, kServicePath, kService, "Lock", g_variant_new("(ao)", &objects), "cannot lock"));
      if (!locked(bus, keyring)) throw std::runtime_error("the keyring did not lock");
    } else {
      const std::string password((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
      // A plain session on this connection: the password crosses the bus as
      // it is, as the desktop's own unlock hands it over.
      GVariant* opened = call(bus, kServicePath, kService, "OpenSession",
                              g_variant_new("(sv)", "plain", g_variant_new_string("")), "cannot open a session");
      GVariant* output = nullptr;
      const gchar* session = nullptr;
      g_variant_get(opened, "(v&o)", &output, &session);
      const std::string sessionPath = session;
      g_variant_unref(output);
      g_variant_unref(opened);
      g_variant_unref(call(bus, kServicePath, kMasterPassword, "UnlockWithMasterPassword",
                           g_variant_new("(o(o@ay@ays))", keyring.c_str(), sessionPath.c_str(),
                                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(),
                                                                   password.size(), 1),
                                         "text/plain"),
                           "cannot unlock"));
      if (locked(bus, keyring)) throw std::runtime_error("the keyring did not unlock");
    }
    g_object_unref(bus);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "person_keyring: %s\n", e.what());
    return 1;
  }
  return 0;
}
