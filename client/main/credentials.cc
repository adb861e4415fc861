#include <thread>

#include "base/text.h"
#include "client/main/app.h"

namespace agent {
namespace {

// What the person reads when the settings file is there but can't be read. It
// may hold the pairing with the app, so it is kept, and nothing starts.
std::string unreadableText(const std::string& why) {
  return "Не удалось прочитать настройки: " + base::escapeControls(why) +
         "\n"
         "  Файл оставлен как есть: в нём может быть ключ, которым этот "
         "компьютер\n"
         "  связан с приложением Вострела. Сделайте его снова обычным файлом,\n"
         "  который вы можете читать, и запустите программу ещё раз. Удалите "
         "его,\n"
         "  только если готовы подключить компьютер заново с новым ключом.\n";
}

}  // namespace

base::Result<config> app::readSettings() const {
  auto loaded = readConfig ? readConfig(cfgPath) : loadConfig(cfgPath);
  if (loaded.ok() && !usable(loaded.value()))
    return base::Error::invalid(
        "the settings file holds no usable credentials");
  return loaded;
}

base::Status app::loadOrCreate() {
  auto loaded = readSettings();
  // Another program may be caught rewriting the file in place: what looks
  // invalid is read once more before it is replaced.
  if (!loaded.ok() && loaded.error().kind == base::ErrorKind::invalid) {
    std::this_thread::sleep_for(rereadPause);
    loaded = readSettings();
  }
  if (loaded.ok()) {
    cfg = loaded.value();
    tightenModes(cfgPath);
    return {};
  }
  // Only a file that was read and found invalid, or none, is replaced.
  if (loaded.error().kind == base::ErrorKind::io) {
    console.print(unreadableText(loaded.error().message));
    return loaded.error();
  }
  replaceCredentials();
  return {};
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
