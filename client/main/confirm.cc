#include <set>

#include "base/text.h"
#include "client/main/app.h"

namespace agent {
namespace {

const std::set<std::string> kYes = {"y", "yes", "да", "д", "н"};
const std::set<std::string> kNo = {"n", "no", "нет", "т"};

}  // namespace

bool app::confirm(const base::Context& ctx, const std::string& question,
                  const std::vector<std::string>& details) {
  {
    std::lock_guard<std::mutex> g(mu);
    if (pending) return false;
    pending = true;
    // A line handed over after an earlier question had ended is stale.
    // Dropped under `mu`, so a line handed to this question comes after.
    (void)answers.poll();
  }
  questionAsked.notify_all();

  // The tool escapes what it shows, and escaping again changes nothing. So no
  // line of the question can break or reorder the screen.
  std::string text = "\a\n  ──────── ВОПРОС ОТ АГЕНТА ────────\n  " +
                     base::escapeControls(question) + "\n";
  for (const auto& d : details)
    text += "   • " + base::escapeControls(d) + "\n";
  text +=
      "  Разрешить? Введите y и Enter (да) или n (нет). Через минуту без "
      "ответа — нет.\n  > ";
  // Notices that come while it waits are shown after its end.
  console.ask(text);

  bool yes = false;
  {
    // The question's minute; it also ends with the caller's context.
    base::CancelSource asking(ctx, confirmLimit);
    // Once the input has ended nobody can answer; a line it gave first is
    // still taken.
    base::CancelCallback closed(inputClosed.context(), asking.canceler());
    for (;;) {
      auto line = answers.take(asking.context());
      if (!line.ok()) {
        if (ctx.done())
          console.answered(
              "\n  Вопрос снят: агент больше не ждёт ответа. Ничего не "
              "изменено.\n");
        else if (inputClosed.context().done())
          console.answered(
              "\n  Ввод закрыт: ответить некому. Ничего не изменено.\n");
        else
          console.answered("\n  Время вышло. Ничего не изменено.\n");
        break;
      }
      if (kYes.count(line.value())) {
        console.answered("  Разрешено.\n");
        yes = true;
        break;
      }
      if (kNo.count(line.value())) {
        console.answered("  Отказано. Ничего не изменено.\n");
        break;
      }
      console.print("  Введите y или n: ");
    }
  }
  std::lock_guard<std::mutex> g(mu);
  pending = false;
  return yes;
}

void app::reportNotMoved(const std::vector<std::string>& failures) {
  std::string text;
  for (const auto& line : failures)
    text += "  Не перемещено в корзину: " + base::escapeControls(line) + "\n";
  console.print(text);
}

}  // namespace agent
