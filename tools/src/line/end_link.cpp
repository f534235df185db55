#include "end_link.h"

#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kivo::tools {

namespace {

// Where the symbolic link at `path` points, or empty when `path` is no symbolic link.
std::string LinkTarget(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return {};
    target.resize(static_cast<size_t>(n));
    return target;
}

std::string Reason(const std::string& link, const std::string& what) {
    return "--link " + link + ": " + what;
}

} // namespace

EndLink::EndLink(std::string link, std::string target)
    : link_(std::move(link)), target_(std::move(target)) {
    if (::symlink(target_.c_str(), link_.c_str()) == 0) return;
    if (errno != EEXIST)
        throw Failure(Reason(link_, std::string("cannot make the link: ") + std::strerror(errno)));
    struct stat entry {};
    if (::lstat(link_.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode))
        throw Failure(Reason(link_, "exists and is not a symbolic link; it is left as it is"));
    // A link another line made: the number of a pseudo-terminal that went with its line is
    // soon given to a new one, maybe this line's own end, so a link to one says nothing about
    // who owns the name now.
    const std::string old = LinkTarget(link_);
    struct stat named {};
    if (::stat(link_.c_str(), &named) == 0 &&
        !(S_ISCHR(named.st_mode) && old.rfind("/dev/pts/", 0) == 0))
        throw Failure(Reason(link_, "links to " + old +
                                        ", which is not a pseudo-terminal; it is left as it is"));
    // A new link beside it, renamed over it.
    const std::string fresh = link_ + ".kivo-line-" + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    if (::symlink(target_.c_str(), fresh.c_str()) != 0)
        throw Failure(Reason(link_, std::string("cannot make the link: ") + std::strerror(errno)));
    if (::rename(fresh.c_str(), link_.c_str()) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        throw Failure(
            Reason(link_, std::string("cannot replace the link: ") + std::strerror(error)));
    }
}

EndLink::EndLink(EndLink&& other) noexcept
    : link_(std::move(other.link_)), target_(std::exchange(other.target_, std::string())) {}

EndLink::~EndLink() {
    if (!target_.empty() && LinkTarget(link_) == target_) ::unlink(link_.c_str());
}

} // namespace kivo::tools
