// A stable name for one end of the virtual line: a symbolic link to the end's pseudo-terminal,
// made when the line starts and removed when it ends, so that a line started again is found
// under the same name (a program that waits for its device to come back reopens it there).
#ifndef KIVO_TOOLS_END_LINK_H
#define KIVO_TOOLS_END_LINK_H

#include <string>

namespace kivo::tools {

class EndLink {
  public:
    // Makes `link` a symbolic link to `target` (throws Failure, saying why, when it cannot).
    // Only a symbolic link that names nothing or a pseudo-terminal (one a line left behind) is
    // replaced, in one step (a new link renamed over it); a file, a directory, or a link to
    // anything else (a serial adapter's stable name) is left as it is.
    EndLink(std::string link, std::string target);
    // Removes the link, unless it has been made to point elsewhere meanwhile.
    ~EndLink();
    EndLink(EndLink&& other) noexcept;
    EndLink& operator=(EndLink&&) = delete;
    EndLink(const EndLink&) = delete;
    EndLink& operator=(const EndLink&) = delete;

    const std::string& Link() const { return link_; }
    const std::string& Target() const { return target_; }

  private:
    std::string link_;
    std::string target_; // empty once moved from
};

} // namespace kivo::tools

#endif
