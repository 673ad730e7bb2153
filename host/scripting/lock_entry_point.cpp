#include "host/scripting/lock_entry_point.h"

#include <dlfcn.h>

namespace host::scripting {

bool callLockEntryPoint() {
  // The running process's global scope: no library is loaded for the lookup.
  void* scope = ::dlopen(nullptr, RTLD_LAZY);
  if (!scope) return false;
  using LockEntryPoint = int (*)();
  const auto entryPoint = reinterpret_cast<LockEntryPoint>(::dlsym(scope, kLockEntryPointSymbol));
  if (entryPoint) entryPoint();  // its result says nothing we act on
  ::dlclose(scope);
  return entryPoint != nullptr;
}

}  // namespace host::scripting
