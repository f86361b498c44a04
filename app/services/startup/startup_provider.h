#pragma once

// One of the services that start-up hands to the screens, described without
// the provider registry of the windows (which sits above this library): the
// type it is read under, its kind and either the object or the factory.
//
//   value       the screens read the object, nothing listens
//   listenable  the screens may listen; the registry neither makes nor
//               disposes of it
//   created     made by the registry on its first read and disposed of with
//               the registry

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace qm::app {

enum class ProviderKind { value, listenable, created };

struct StartupProvider {
  // The class name the service is read under, as the screens know it.
  std::string typeName;
  ProviderKind kind = ProviderKind::value;
  std::type_index type = typeid(void);
  // value and listenable: the object.
  std::shared_ptr<void> object;
  // created: the factory and the disposal.
  std::function<std::shared_ptr<void>()> create;
  std::function<void(void*)> dispose;

  template <class T>
  static StartupProvider of(std::string typeName, ProviderKind kind, std::shared_ptr<T> object) {
    StartupProvider p;
    p.typeName = std::move(typeName);
    p.kind = kind;
    p.type = typeid(T);
    p.object = std::move(object);
    return p;
  }
  template <class T>
  static StartupProvider created(std::string typeName, std::function<std::shared_ptr<T>()> make,
                                 std::function<void(T&)> dispose) {
    StartupProvider p;
    p.typeName = std::move(typeName);
    p.kind = ProviderKind::created;
    p.type = typeid(T);
    p.create = [make = std::move(make)]() -> std::shared_ptr<void> { return make(); };
    if (dispose) p.dispose = [dispose = std::move(dispose)](void* o) { dispose(*static_cast<T*>(o)); };
    return p;
  }
};

}  // namespace qm::app
