#pragma once
// Opening a folder that may wait for the person at the computer. On macOS the
// first listing of the Desktop, Documents or Downloads folder by a program
// makes the system ask the person for consent. The open waits for the answer
// however long that takes. No time limit or cancellation reaches a thread
// inside it. So the walk opens these folders on a thread of their own, and
// keeps its time limit. An open that outlives the wait goes on alone. It
// closes what it opened when it returns.
//
// While one question is open, every call that reaches the folder would leave
// one more thread blocked in the system's open. ConsentOpens shares them.
// One open per folder is pending at a time, however many calls wait for it.
// Each of them gets a descriptor of its own when it returns.
//
// Safe from several threads.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/unique_fd.h"

namespace tools {

struct Tools;

// Whether opening the folder at the lower-cased home-relative path `normRel`
// may wait for a consent question. That is a guarded folder directly in the
// home folder ("documents"), or a path inside one ("documents/projects").
bool mayAskConsent(std::string_view normRel);

// Opens the folder at `rel` below the folder open at `baseFd` through
// `tools.consent` (ConsentOpens::open). It waits only until `ctx` ends. With no
// shared opens in the tool set, it opens on its own.
base::Result<base::UniqueFd> openAskingConsent(const base::Context& ctx,
                                               const Tools& tools, int baseFd,
                                               std::string_view rel);

// At most this many folders of one ConsentOpens are opened at once. A call for
// another folder waits, within its own time, until one of them returns.
inline constexpr size_t kMaxPendingConsentOpens = 8;

// How long a walk waits for a guarded folder it meets on its way. A question
// nobody answers must not hold the walk for all its time. So the folder then
// counts as not readable, and the walk goes on with the rest. The open goes
// on alone, and a later walk finds the answer.
inline constexpr std::chrono::seconds kGuardedWaitInWalk{3};

// How long a walk waits for a guarded folder it meets now: its share
// (ConsentOpens::waitInWalk). The walk waits in a context of its own with this
// limit. That context ends with the walk's if that comes first.
base::Clock::duration guardedWaitInWalk(const Tools& tools);

// The opens of guarded folders, shared by every call of the process (one
// instance, made with the tool set). Safe from several threads.
class ConsentOpens {
 public:
  // How one folder is opened below a folder: openFolderBeneath unless told
  // otherwise. Tests give an open that waits as the system's does. It runs on a
  // thread of its own with a base descriptor that it must not close.
  using OpenFn = std::function<base::Result<base::UniqueFd>(
      int baseFd, std::string_view rel)>;

  // `waitInWalk`: how long a walk waits for one guarded folder (tests give
  // a shorter time).
  explicit ConsentOpens(OpenFn open = nullptr,
                        base::Clock::duration waitInWalk = kGuardedWaitInWalk);
  ~ConsentOpens();
  ConsentOpens(const ConsentOpens&) = delete;
  ConsentOpens& operator=(const ConsentOpens&) = delete;

  // Opens the folder at `rel` below the folder open at `baseFd`, as
  // openFolderBeneath does. It opens on a thread of its own
  // (base::DetachedCall), waiting only until `ctx` ends. The first component is
  // opened first, then the rest below it. Each goes through the one pending
  // open of that folder. While the person has not answered, every call that
  // wants a folder of Documents waits for the one open of Documents. A folder
  // is known by its name compared without case, as macOS compares names. So
  // `documents` and `Documents` wait for one open. A call that spelled it
  // otherwise then opens its own spelling. Gives a new descriptor, or the
  // context's error when the wait ended first. Or the open's own error
  // (osError: ENOMEM when it ran out of memory).
  base::Result<base::UniqueFd> open(const base::Context& ctx, int baseFd,
                                    std::string_view rel);

  base::Clock::duration waitInWalk() const { return waitInWalk_; }

  // How many opens are pending now (their threads are blocked in the
  // system's open or about to return); for tests.
  size_t pending() const;
  // How many calls wait now for a pending open; for tests.
  size_t waiting() const;

 private:
  struct State;
  base::Result<base::UniqueFd> openShared(const base::Context& ctx, int baseFd,
                                          std::string_view rel);

  std::shared_ptr<State> state_;  // shared with the threads that open
  base::Clock::duration waitInWalk_;
};

}  // namespace tools
