#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

#include "engine/state/service.h"

namespace engine {

class ServiceNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Long-lived services keyed by type, one instance per type. Registering a service
// starts its init hook without waiting for it. Permanent entries cannot be removed.
// The registry belongs to the library's thread.
class ServiceRegistry {
 public:
  static ServiceRegistry& instance();

  // A second registration under the same key keeps the first instance (its init
  // hook is not started again) and returns it; std::bad_cast when it is not an Impl.
  template <class Key, class Impl>
  Impl& put(std::shared_ptr<Impl> service, bool permanent = false) {
    static_assert(std::is_base_of_v<Key, Impl>);
    auto registered = putErased(typeid(Key), std::static_pointer_cast<Service>(std::shared_ptr<Key>(std::move(service))),
                                permanent);
    return dynamic_cast<Impl&>(*registered);
  }

  template <class Key>
  Key& find() const {
    return *findShared<Key>();
  }

  template <class Key>
  std::shared_ptr<Key> findShared() const {
    auto service = findErased(typeid(Key));
    if (!service) throw ServiceNotFound(std::string("No service registered for ") + typeid(Key).name());
    return std::dynamic_pointer_cast<Key>(service);
  }

  template <class Key>
  bool isRegistered() const {
    return findErased(typeid(Key)) != nullptr;
  }

  // Removes a non-permanent entry and runs its close hook. False for permanent or unknown ones.
  template <class Key>
  bool remove() {
    return removeErased(typeid(Key));
  }

  // Registration order, for tests and diagnostics.
  std::vector<std::type_index> registrationOrder() const;

  // Forgets every entry, permanent ones included, without running hooks. Tests only.
  void resetForTests();

 private:
  struct Entry {
    std::type_index key;
    std::shared_ptr<Service> service;
    bool permanent;
  };

  std::shared_ptr<Service> putErased(std::type_index key, std::shared_ptr<Service> service, bool permanent);
  std::shared_ptr<Service> findErased(std::type_index key) const;
  bool removeErased(std::type_index key);

  std::vector<Entry> entries_;
};

}  // namespace engine
