#pragma once
// Keeps a document whole within a size. A tool result's text is cut at its
// limit, and a cut text is no longer JSON. Whatever came after the cut is lost,
// the counts included. So a document with many entries shows the first ones of
// each list and says how many it left out. Pure functions; safe from several
// threads.

#include <algorithm>
#include <initializer_list>
#include <string>

#include "base/json.h"

namespace json {

// A list of a document that may be shortened, and the key that then says how
// many of its entries were left out.
struct CappedList {
  const char* list;
  const char* omitted;
};

namespace detail {

// `doc` with each list cut to its first `keep` entries. The count of the others
// goes under its omitted key ("12", a text as the counts are).
inline Map cutLists(const Map& doc, std::initializer_list<CappedList> lists,
                    size_t keep) {
  Map out = doc;
  for (const auto& l : lists) {
    auto it = out.find(l.list);
    if (it == out.end() || !it->second.is<Array>()) continue;
    auto& items = it->second.as<Array>();
    if (items.size() <= keep) continue;
    out[l.omitted] = std::to_string(items.size() - keep);
    items.resize(keep);
  }
  return out;
}

inline size_t writtenSize(const Map& doc) {
  auto written = writeIndented(doc);
  return written.ok() ? written.value().size() : 0;
}

}  // namespace detail

// `doc` as it stands when it is written indented in at most `limit` bytes.
// Else each of `lists` keeps its first N entries, and says how many it left
// out. N is the most with which the document fits, 0 when none does. Every
// other key stays whole, so the envelope's cut remains the last guard.
inline Map fitLists(Map doc, std::initializer_list<CappedList> lists,
                    size_t limit) {
  if (detail::writtenSize(doc) <= limit) return doc;
  size_t longest = 0;
  for (const auto& l : lists)
    if (auto it = doc.find(l.list); it != doc.end() && it->second.is<Array>())
      longest = std::max(longest, it->second.as<Array>().size());
  // The written size grows with N: the most that fits, by halving.
  size_t lo = 0, hi = longest;
  while (lo < hi) {
    size_t mid = lo + (hi - lo + 1) / 2;
    if (detail::writtenSize(detail::cutLists(doc, lists, mid)) <= limit)
      lo = mid;
    else
      hi = mid - 1;
  }
  return detail::cutLists(doc, lists, lo);
}

}  // namespace json
