#pragma once
// Whether one path lies in a folder, by their names alone. Nothing is resolved,
// so callers pass normal paths ("." and ".." gone). Pure; safe from several
// threads.

#include <string_view>

namespace base {

// Whether `path` is `folder` or lies below it. "/a" and "/a/b" are at or below
// "/a", "/ab" is not, and every absolute path is below "/". A '/' at the end of
// `folder` counts for nothing. Relative paths compare the same way. The empty
// folder holds the empty path only.
bool isAtOrBelow(std::string_view path, std::string_view folder);

// The same, but not `folder` itself.
bool isBelow(std::string_view path, std::string_view folder);

}  // namespace base
