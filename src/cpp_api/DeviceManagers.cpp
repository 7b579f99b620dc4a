// The device base's manager factories, kept with the managers they make so
// that the device base needs only their names.

#include <mutex>

#include "device/BasePelixDevice.hpp"
#include "pelix/managers.hpp"

namespace pelix::internal {

void ManagerRelease::operator()(pelix::managers::ConfigManager* manager) const {
    delete manager;
}

void ManagerRelease::operator()(pelix::managers::EventManager* manager) const {
    delete manager;
}

pelix::managers::ConfigManager& BasePelixDevice::GetConfigManager() {
    std::lock_guard<std::mutex> lock(managersMutex());
    if (!configManager) {
        configManager.reset(new pelix::managers::ConfigManager(GetBasePtr()));
    }
    return *configManager;
}

pelix::managers::EventManager& BasePelixDevice::GetEventManager() {
    std::lock_guard<std::mutex> lock(managersMutex());
    if (!eventManager) {
        eventManager.reset(new pelix::managers::EventManager(GetBasePtr()));
    }
    return *eventManager;
}

}  // namespace pelix::internal
