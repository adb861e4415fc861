#include "platform/stats/processors.h"

#include <charconv>
#include <cstdint>

#include "base/text.h"

namespace platform {
namespace {

std::optional<int64_t> number(std::string_view text) {
  text = base::trimSpace(text);
  int64_t n = 0;
  const auto [end, err] =
      std::from_chars(text.data(), text.data() + text.size(), n);
  if (err != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return n;
}

std::optional<int> rounded(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  const int64_t n = (quota + period - 1) / period;
  return static_cast<int>(n > 1024 ? 1024 : n);
}

}  // namespace

std::optional<int> quotaFromCpuMax(std::string_view cpuMax) {
  cpuMax = base::trimSpace(cpuMax);
  const size_t space = cpuMax.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto quota = number(cpuMax.substr(0, space));
  const auto period = number(cpuMax.substr(space + 1));
  if (!quota || !period) return std::nullopt;
  return rounded(*quota, *period);
}

std::optional<int> quotaFromCfs(std::string_view quotaUs,
                                std::string_view periodUs) {
  const auto quota = number(quotaUs);
  const auto period = number(periodUs);
  if (!quota || !period) return std::nullopt;
  return rounded(*quota, *period);
}

}  // namespace platform
