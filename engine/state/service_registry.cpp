#include "engine/state/service_registry.h"

#include <algorithm>

#include "engine/state/detached_task.h"

namespace engine {

ServiceRegistry& ServiceRegistry::instance() {
  static ServiceRegistry registry;
  return registry;
}

std::shared_ptr<Service> ServiceRegistry::putErased(std::type_index key, std::shared_ptr<Service> service,
                                                    bool permanent) {
  auto existing = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (existing != entries_.end()) {
    // One instance per type: a second registration keeps the first.
    return existing->service;
  }
  entries_.push_back(Entry{key, service, permanent});
  // The entry is in place before the hook runs, so the hook can look itself up.
  startDetached(service->onInit());
  return service;
}

std::shared_ptr<Service> ServiceRegistry::findErased(std::type_index key) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  return it == entries_.end() ? nullptr : it->service;
}

bool ServiceRegistry::removeErased(std::type_index key) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (it == entries_.end() || it->permanent) return false;
  auto service = it->service;
  entries_.erase(it);
  service->onClose();
  return true;
}

std::vector<std::type_index> ServiceRegistry::registrationOrder() const {
  std::vector<std::type_index> order;
  for (const auto& e : entries_) order.push_back(e.key);
  return order;
}

void ServiceRegistry::resetForTests() {
  entries_.clear();
}

}  // namespace engine
