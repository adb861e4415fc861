#include "client/tools/system_info.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "client/tools/identity.h"
#include "platform/host/host_name.h"
#include "platform/stats/stats.h"

namespace tools {
namespace {

constexpr std::chrono::seconds kBusyInterval{1};

// The value plus 0.5, cut toward zero: halves go up for the non-negative
// figures shown here.
int64_t wholeFigure(double v) {
  return static_cast<int64_t>(std::trunc(v + 0.5));
}

double oneDecimal(double v) {
  return std::trunc(v * 10 + 0.5) / 10;
}

void addHost(const base::Context& ctx, platform::Stats& stats, json::Map& doc) {
  auto host = stats.hostInfo(ctx);
  if (!host.ok()) return;
  const auto& h = host.value();
  std::string os = h.platform + " " + h.platformVersion + " " + h.kernelArch;
  size_t first = os.find_first_not_of(" \t\n\r\v\f");
  size_t last = os.find_last_not_of(" \t\n\r\v\f");
  doc["os"] = first == std::string::npos ? std::string()
                                         : os.substr(first, last - first + 1);
  doc["uptime"] = uptimeText(h.uptimeSeconds);
}

void addProcessor(const base::Context& ctx, platform::Stats& stats,
                  json::Map& doc) {
  auto cpus = stats.cpuInfo(ctx);
  if (cpus.ok() && !cpus.value().empty())
    doc["processor"] = cpus.value().front().modelName;
}

void addBusy(const base::Context& ctx, platform::Stats& stats, json::Map& doc) {
  auto busy = stats.cpuPercent(ctx, kBusyInterval);
  if (busy.ok() && !busy.value().empty())
    doc["cpu_busy_percent"] = wholeFigure(busy.value().front());
}

void addLoad(const base::Context& ctx, platform::Stats& stats, json::Map& doc) {
  auto load = stats.loadAverages(ctx);
  if (!load.ok()) return;
  const auto& l = load.value();
  doc["load_1_5_15_min"] = json::Array{oneDecimal(l.load1), oneDecimal(l.load5),
                                       oneDecimal(l.load15)};
}

void addMemory(const base::Context& ctx, platform::Stats& stats,
               json::Map& doc) {
  auto memory = stats.virtualMemory(ctx);
  if (memory.ok()) {
    const auto& m = memory.value();
    doc["memory"] =
        json::Map{{"total", gbFigure(static_cast<double>(m.total))},
                  {"available", gbFigure(static_cast<double>(m.available))},
                  {"used_percent", wholeFigure(m.usedPercent)}};
  }
  auto swap = stats.swapMemory(ctx);
  if (swap.ok() && swap.value().total > 0)
    doc["swap_used"] = gbFigure(static_cast<double>(swap.value().used));
}

}  // namespace

std::string uptimeText(uint64_t seconds) {
  uint64_t hours = seconds / 3600;
  uint64_t minutes = seconds % 3600 / 60;
  std::string text;
  if (hours > 0) text += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
  text += std::to_string(seconds % 60) + "s";
  return text;
}

// The steps run one after the other in this order. The busy percentage and the
// sampler each wait a second on `ctx`.
json::Value systemInfoDocument(const base::Context& ctx, const Tools& tools,
                               const SampleTiming& timing) {
  json::Map doc;
  doc["computer"] = platform::hostname();
  doc["app_version"] = kAppVersion;
  doc["cores"] = std::max(1, tools.cores);
  doc["top_processes"] = nullptr;
  if (tools.stats == nullptr) return doc;
  platform::Stats& stats = *tools.stats;
  addHost(ctx, stats, doc);
  addProcessor(ctx, stats, doc);
  addBusy(ctx, stats, doc);
  addLoad(ctx, stats, doc);
  addMemory(ctx, stats, doc);
  if (auto top = topProcesses(ctx, stats, kTopRows, timing))
    doc["top_processes"] = top->toJson();
  return doc;
}

toolResult systemInfo(const base::Context& ctx, const Tools& tools) {
  return textResult(systemInfoDocument(ctx, tools, SampleTiming{}));
}

}  // namespace tools
