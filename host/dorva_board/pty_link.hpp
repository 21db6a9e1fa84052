// --link PATH: a stable name for dorva-board's pseudo-terminal, a symbolic link to its terminal
// side (such as /dev/pts/7), for whatever names its device once and for all (ser2net's
// configuration, a terminal's saved settings).
//
// The link is made exclusively (symlink() never replaces what is there), so nothing found at PATH
// is followed or overwritten: it is refused, with one exception, a link of this user's own to a
// pseudo-terminal that no longer exists (left by a dorva-board that was killed), which is
// replaced. A link to a pseudo-terminal that exists is refused even if it is stale, since the
// number may now be another program's. At the end the link is removed only if it is still the one
// made (the same file, the same target); whatever took its place is left alone. In a sticky
// directory (/tmp) nobody else can remove or replace this user's link between the look and the
// act.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

namespace host {

class PtyLink {
 public:
  // The link at `path` to `target`; null with `error` set (PATH and why) when it cannot be made.
  static std::unique_ptr<PtyLink> make(const std::string& path, const std::string& target,
                                       std::string& error);
  ~PtyLink();
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

 private:
  PtyLink(std::string path, std::string target, const struct stat& made);
  std::string path_;
  std::string target_;
  struct stat made_;  // as it was made
};

}  // namespace host
