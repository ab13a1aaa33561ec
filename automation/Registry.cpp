// The class registry behind CreateObject: class names mapped to factories.

#include <map>
#include <mutex>
#include <utility>

#include "automation/Automation.h"

namespace automation {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, ClassFactory> factories;
};

// The function-local static is built on the first call, and the language makes that construction
// thread-safe, so a class can be registered even from another file's static initializer.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

void RegisterClass(const std::string& className, ClassFactory factory) {
    // An empty factory is refused here, so CreateObject never calls an empty std::function.
    if (className.empty() || !factory)
        throw AutomationError(kErrInvalidArgument, "A class needs a name and a factory");
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // Registering a name again replaces its earlier factory.
    registry.factories[className] = std::move(factory);
}

void UnregisterClass(const std::string& className) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // Erasing an unknown name does nothing.
    registry.factories.erase(className);
}

ObjectRef CreateObject(const std::string& className) {
    ClassFactory factory;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        auto found = registry.factories.find(className);
        if (found == registry.factories.end())
            throw AutomationError(kErrClassNotRegistered,
                                  "No class \"" + className + "\" is registered");
        // The copy keeps the factory alive after the lock is released, even if the name is
        // unregistered or replaced while it runs.
        factory = found->second;
    }
    // The factory runs outside the lock so that it may itself use the registry.
    ObjectRef object = factory();
    // A null result becomes an error, so callers never receive an empty handle.
    if (!object)
        throw AutomationError(kErrInternal,
                              "The class \"" + className + "\" did not create an object");
    return object;
}

}  // namespace automation
