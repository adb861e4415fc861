#include "client/os_linux/nftables.h"

#include <string>
#include <vector>

#include "base/text.h"

namespace os {

NftablesConfig nftablesRules(std::string_view text) {
  // Blocks that hold statements of their own. Braces after anything else are
  // part of the statement they are in: an anonymous set, a verdict map, a set's
  // elements.
  enum class Block { table, chain, object, inline_ };
  auto kindOf = [](std::string_view header) {
    std::vector<std::string_view> words;
    while (!header.empty() && words.size() < 2) {
      size_t sp = header.find_first_of(" \t");
      if (sp != 0) words.push_back(header.substr(0, sp));
      header.remove_prefix(sp == std::string_view::npos ? header.size()
                                                        : sp + 1);
    }
    std::string_view w = words.empty() ? "" : words[0];
    if ((w == "add" || w == "create") && words.size() > 1) w = words[1];
    if (w == "table") return Block::table;
    if (w == "chain") return Block::chain;
    if (w == "set" || w == "map" || w == "flowtable" || w == "ct" ||
        w == "counter" || w == "quota" || w == "limit" || w == "secmark" ||
        w == "synproxy")
      return Block::object;
    return Block::inline_;
  };
  auto firstWord = [](std::string_view s) {
    return s.substr(0, s.find_first_of(" \t"));
  };
  NftablesConfig found;
  std::vector<Block> open;
  std::string statement;
  auto finish = [&] {
    std::string_view st = base::trimSpace(statement);
    std::string_view word = firstWord(st);
    if (st.empty()) {
      // nothing
    } else if (word == "include") {
      // Anywhere: nft reads the files named in place.
      found.includes = true;
    } else if (!open.empty() && open.back() == Block::chain) {
      if (word == "policy") {
        if (base::trimSpace(st.substr(6)) != "accept") ++found.dropPolicies;
      } else if (word != "type" && word != "comment" && word != "priority" &&
                 word != "devices") {
        ++found.rules;
      }
    } else if (open.empty()) {
      std::string_view rest = base::trimSpace(st.substr(word.size()));
      if ((word == "add" || word == "insert") && firstWord(rest) == "rule")
        ++found.rules;
    }
    statement.clear();
  };
  bool comment = false, quoted = false;
  for (char c : text) {
    if (comment) {
      comment = c != '\n';
      if (comment) continue;
    }
    // A quoted string (a comment "a; b", an interface's name) is text of its
    // statement; it ends at its line's end.
    if (c == '"') quoted = !quoted;
    if (quoted && c != '\n') {
      statement += c;
      continue;
    }
    quoted = false;
    bool inStatement = !open.empty() && open.back() == Block::inline_;
    switch (c) {
      case '#': comment = true; break;
      case '{':
        if (inStatement || (!open.empty() && open.back() == Block::chain)) {
          open.push_back(Block::inline_);
          statement += c;
        } else {
          open.push_back(kindOf(base::trimSpace(statement)));
          if (open.back() == Block::inline_)
            statement += c;
          else
            statement.clear();
        }
        break;
      case '}':
        if (inStatement) {
          open.pop_back();
          statement += c;
        } else {
          finish();
          if (!open.empty()) open.pop_back();
        }
        break;
      case ';':
      case '\n':
        if (inStatement)
          statement += ' ';
        else
          finish();
        break;
      default: statement += c;
    }
  }
  finish();
  return found;
}

}  // namespace os
