#include "client/main/app.h"

namespace agent {

void app::loadOrCreate() {
  auto loaded = loadConfig(cfgPath);
  if (loaded.ok() && usable(loaded.value())) {
    cfg = loaded.value();
    return;
  }
  replaceCredentials();
}

void app::replaceCredentials() {
  config fresh;
  fresh.Key = newSecret(kKeyPrefix);
  fresh.DeviceSecret = newSecret(kSecretPrefix);
  {
    std::lock_guard<std::mutex> g(mu);
    cfg = fresh;
  }
  save();
}

void app::save() {
  config current;
  {
    std::lock_guard<std::mutex> g(mu);
    current = cfg;
  }
  auto st = saveConfig(cfgPath, current);
  if (!st.ok())
    console.print("Не удалось сохранить настройки: " + st.error().message +
                  "\n");
}

}  // namespace agent
