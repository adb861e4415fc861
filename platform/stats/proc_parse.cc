#include "platform/stats/proc_parse.h"

#include <limits>

#include "base/text.h"

namespace platform::proc {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The next blank-separated field; empty at the end of the text.
std::string_view takeField(std::string_view& text) {
  size_t start = 0;
  while (start < text.size() && isBlank(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && !isBlank(text[end])) ++end;
  std::string_view field = text.substr(start, end - start);
  text.remove_prefix(end);
  return field;
}

// A non-negative decimal figure with an optional fraction ("4023.17").
std::optional<double> takeDecimal(std::string_view& text) {
  auto whole = takeNumber(text);
  if (!whole) return std::nullopt;
  double value = static_cast<double>(*whole);
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    double scale = 0.1;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
      value += (text.front() - '0') * scale;
      scale /= 10;
      text.remove_prefix(1);
    }
  }
  return value;
}

std::optional<uint64_t> kilobytes(std::string_view rest) {
  auto kb = takeNumber(rest);
  if (!kb || *kb > std::numeric_limits<uint64_t>::max() / 1024)
    return std::nullopt;
  return *kb * 1024;
}

}  // namespace

std::optional<uint64_t> takeNumber(std::string_view& text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  text.remove_prefix(i);
  return value;
}

std::set<std::string, std::less<>> nodevFileSystems(std::string_view text) {
  std::set<std::string, std::less<>> types;
  while (!text.empty()) {
    std::string_view line = base::takeLine(text);
    if (takeField(line) != "nodev") continue;
    std::string_view type = takeField(line);
    if (!type.empty()) types.emplace(type);
  }
  return types;
}

std::string unescapeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
        field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
        field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 +
                               (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// A mountinfo line: id, parent id, major:minor, root, mount point, options,
// zero or more optional fields, "-", type, source, super options.
std::vector<Mount> mounts(std::string_view text) {
  std::vector<Mount> out;
  while (!text.empty()) {
    std::string_view line = base::takeLine(text);
    takeField(line);  // mount id
    takeField(line);  // parent id
    std::string_view device = takeField(line);
    std::string_view root = takeField(line);
    std::string_view mountPoint = takeField(line);
    if (mountPoint.empty()) continue;
    std::string_view field;
    do {
      field = takeField(line);
    } while (!field.empty() && field != "-");
    std::string_view type = takeField(line);
    std::string_view source = takeField(line);
    std::string_view options = takeField(line);
    if (type.empty()) continue;
    out.push_back({std::string(device), unescapeMountField(root),
                   unescapeMountField(mountPoint), unescapeMountField(type),
                   unescapeMountField(source), unescapeMountField(options)});
  }
  return out;
}

base::Result<uint64_t> uptimeSeconds(std::string_view text) {
  auto seconds = takeNumber(text);
  if (!seconds) return base::Error::invalid("uptime: unreadable figure");
  return *seconds;
}

base::Result<LoadAverages> loadAverages(std::string_view text) {
  auto a = takeDecimal(text);
  auto b = a ? takeDecimal(text) : std::nullopt;
  auto c = b ? takeDecimal(text) : std::nullopt;
  if (!c) return base::Error::invalid("load averages: unreadable figures");
  return LoadAverages{*a, *b, *c};
}

MemInfo memInfo(std::string_view text) {
  MemInfo m;
  const std::pair<std::string_view, std::optional<uint64_t>*> keys[] = {
      {"MemTotal", &m.memTotal},
      {"MemFree", &m.memFree},
      {"MemAvailable", &m.memAvailable},
      {"Buffers", &m.buffers},
      {"Cached", &m.cached},
      {"SwapTotal", &m.swapTotal},
      {"SwapFree", &m.swapFree}};
  while (!text.empty()) {
    std::string_view line = base::takeLine(text);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    for (const auto& [name, field] : keys)
      if (key == name) *field = kilobytes(line.substr(colon + 1));
  }
  return m;
}

base::Result<VirtualMemory> virtualMemory(const MemInfo& m) {
  if (!m.memTotal || *m.memTotal == 0)
    return base::Error::invalid("meminfo: no total memory");
  uint64_t available = 0;
  if (m.memAvailable) {
    available = *m.memAvailable;
  } else if (m.memFree) {
    // Kernels before 3.14 don't estimate it: free plus the caches.
    available = *m.memFree + m.buffers.value_or(0) + m.cached.value_or(0);
  } else {
    return base::Error::invalid("meminfo: no available memory");
  }
  uint64_t total = *m.memTotal;
  if (available > total) available = total;
  double used = 100.0 * static_cast<double>(total - available) /
                static_cast<double>(total);
  return VirtualMemory{total, available, used};
}

base::Result<SwapMemory> swapMemory(const MemInfo& m) {
  if (!m.swapTotal || !m.swapFree)
    return base::Error::invalid("meminfo: no swap figures");
  uint64_t total = *m.swapTotal;
  uint64_t freeBytes = *m.swapFree < total ? *m.swapFree : total;
  return SwapMemory{total, total - freeBytes};
}

// "cpu  user nice system idle iowait irq softirq steal guest guest_nice";
// old kernels write only the first four figures.
base::Result<calc::CpuTicks> cpuTicks(std::string_view statText) {
  while (!statText.empty()) {
    std::string_view line = base::takeLine(statText);
    if (takeField(line) != "cpu") continue;
    uint64_t figures[8] = {};
    int count = 0;
    for (; count < 8; ++count) {
      auto n = takeNumber(line);
      if (!n) break;
      figures[count] = *n;
    }
    if (count < 4) break;
    uint64_t idle = figures[3] + figures[4];
    uint64_t total = 0;
    for (uint64_t f : figures) total += f;
    return calc::CpuTicks{total - idle, total};
  }
  return base::Error::invalid("stat: no processor line");
}

std::vector<CpuInfo> cpuInfo(std::string_view text) {
  std::vector<CpuInfo> entries;
  while (!text.empty()) {
    std::string_view line = base::takeLine(text);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = base::trimSpace(line.substr(0, colon));
    std::string_view value = base::trimSpace(line.substr(colon + 1));
    if (key == "processor") {
      entries.emplace_back();
    } else if (key == "model name" && !entries.empty()) {
      entries.back().modelName = std::string(value);
    }
  }
  return entries;
}

// "pid (comm) state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt
// cmajflt utime stime ...". utime and stime are the 12th and 13th fields after
// the name's closing parenthesis.
base::Result<ProcTicks> processTicks(std::string_view statText) {
  size_t close = statText.rfind(')');
  if (close == std::string_view::npos)
    return base::Error::invalid("stat: no command name");
  std::string_view rest = statText.substr(close + 1);
  for (int i = 0; i < 11; ++i) {
    if (takeField(rest).empty())
      return base::Error::invalid("stat: short line");
  }
  auto user = takeNumber(rest);
  auto system = user ? takeNumber(rest) : std::nullopt;
  if (!system) return base::Error::invalid("stat: unreadable times");
  return ProcTicks{*user, *system};
}

base::Result<uint64_t> residentPages(std::string_view statmText) {
  auto size = takeNumber(statmText);
  auto resident = size ? takeNumber(statmText) : std::nullopt;
  if (!resident) return base::Error::invalid("statm: unreadable figures");
  return *resident;
}

std::string_view firstArgument(std::string_view cmdline) {
  return cmdline.substr(0, cmdline.find('\0'));
}

}  // namespace platform::proc
