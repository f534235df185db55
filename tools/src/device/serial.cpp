#include "serial.h"

#include "baud.h"
#include "cli.h"
#include "signals.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kivo::tools {

namespace {

constexpr int WriteStallMs = 5000;  // a write that makes no progress this long has failed
constexpr long RtsHoldNs = 5000000; // RTS stays on 5 ms after the last byte has left
constexpr int CarrierPollMs = 10;

std::string ErrorText(int error) {
    return std::strerror(error);
}

// What to do about a device that refused this process for permission, as a clause to append:
// the group that may read and write it and how to join it ("dialout" on Debian), or nothing
// when no group would help (the group may not use it, it is root's, or the process is in it).
std::string PermissionAdvice(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    constexpr mode_t GroupReadWrite = S_IRGRP | S_IWGRP;
    if ((st.st_mode & GroupReadWrite) != GroupReadWrite || st.st_gid == 0) return {};
    if (getegid() == st.st_gid) return {};
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
    if (count > 0 && getgroups(count, groups.data()) == count &&
        std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
        return {};
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    const std::string name = found->gr_name;
    // Already listed as a member, but not in this session's groups: joined after logging in.
    std::vector<char> userBuffer(16384);
    passwd user{};
    passwd* me = nullptr;
    if (getpwuid_r(geteuid(), &user, userBuffer.data(), userBuffer.size(), &me) == 0 && me) {
        for (char** m = found->gr_mem; m && *m; ++m)
            if (std::strcmp(*m, me->pw_name) == 0)
                return "; it belongs to group " + name +
                       ", which you joined after this session began: log in again";
    }
    return "; it belongs to group " + name + ": join it with 'sudo usermod -aG " + name +
           " $USER', then log in again";
}

bool IsNoModemError(int error) {
    return error == ENOTTY || error == EINVAL;
}

void SleepNs(long ns) {
    timespec ts{0, ns};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR && !StopRequested()) {
    }
}

bool PseudoTerminalNode(const struct stat& st) {
    if (!S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143; // the Unix 98 pseudo-terminal slaves
}

} // namespace

bool IsPseudoTerminal(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && PseudoTerminalNode(st);
}

bool NamesPseudoTerminal(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && PseudoTerminalNode(st);
}

SerialPort::SerialPort(const std::string& path, long baud, const std::string& program, bool verbose,
                       const Rs485Settings& rs485)
    : path_(path), program_(program), baud_(baud), rs485_(rs485), verbose_(verbose) {
    if (baud < MinBaud || baud > MaxBaud)
        throw UsageError("--baud: " + std::to_string(baud) + " is out of range (" +
                         std::to_string(MinBaud) + ".." + std::to_string(MaxBaud) + ")");
    Open();
}

void SerialPort::CloseFd() {
    ::close(fd_);
    fd_ = -1;
}

void SerialPort::CloseLost() {
    if (fd_ < 0) return;
    direction_.reset();
    CloseFd();
}

void SerialPort::Reopen() {
    CloseLost();
    modemLines_ = true;
    Open();
}

void SerialPort::Open() {
    const std::string& path = path_;
    const long baud = baud_;
    const Rs485Settings& rs485 = rs485_;
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int e = errno;
        if (e == ENOENT) throw Failure(path + ": no such device");
        if (e == EBUSY) throw Failure(path + " is busy (another program has it open)");
        if (e == EACCES) throw Failure(path + ": permission denied" + PermissionAdvice(path));
        throw Failure(path + ": " + ErrorText(e));
    }
    if (!isatty(fd_)) {
        CloseFd();
        throw Failure(path + " is not a serial device");
    }
    // Kernel-released advisory lock: two kivo tools never read the same end, and a crashed one
    // leaves nothing behind. The demo window takes the same lock while it has the port open.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        CloseFd();
        throw Failure(path + " is busy (a kivo tool or the demo window has it open)");
    }

#ifdef TIOCGEXCL
    // A program that asked for exclusive use (TIOCEXCL, as QSerialPort does) owns the device,
    // also when the exclusion does not stop this open (root ignores it).
    int exclusive = 0;
    if (ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        CloseFd();
        throw Failure(path + " is busy (another program has it open for exclusive use)");
    }
#endif
    termios t{};
    if (tcgetattr(fd_, &t) != 0) {
        const int e = errno;
        CloseFd();
        throw Failure(path + ": cannot read the line settings: " + ErrorText(e));
    }
    cfmakeraw(&t); // 8 data bits, no parity, no echo, no translation
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    int e = tcsetattr(fd_, TCSANOW, &t) != 0 ? errno : 0;
    if (e == 0) e = SetLineSpeed(fd_, static_cast<uint32_t>(baud));
    if (e != 0) {
        CloseFd();
        throw Failure(path + ": cannot set " + std::to_string(baud) + " 8N1: " + ErrorText(e));
    }
    // What arrived before we listened is not ours. Output is left alone: on a pseudo-terminal it
    // is what an earlier program wrote and its reader has not taken yet, and it must still go.
    tcflush(fd_, TCIFLUSH);
    if (rs485.Enabled) {
        PortControl& control = *this; // the private base, reachable here
        direction_ = std::make_unique<DirectionControl>(control, rs485, path_);
        try {
            direction_->Setup();
        } catch (...) {
            direction_.reset();
            CloseFd();
            throw;
        }
        return;
    }
    try {
        ModemSet(TIOCM_DTR | TIOCM_RTS, false);
    } catch (...) {
        CloseFd(); // an open that fails leaves the port closed, so a retry opens it afresh
        throw;
    }
}

int SerialPort::Ioctl(unsigned long request, void* arg) {
    return ioctl(fd_, request, arg);
}

int SerialPort::Drain() {
    return tcdrain(fd_);
}

void SerialPort::PauseMs(int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

SerialPort::~SerialPort() {
    if (fd_ < 0) return;
    // A device that has gone (an adapter pulled) fails the modem call with EIO: the port is
    // closed all the same, and nothing may leave a destructor.
    try {
        if (direction_)
            direction_->Restore();
        else
            ModemSet(TIOCM_RTS, false);
    } catch (const std::exception&) {
    }
    ::close(fd_);
}

void SerialPort::ModemWarning(int error) {
    if (!verbose_) return;
    std::fprintf(stderr,
                 "%s: warning: %s has no modem lines (%s): no RTS keying, no carrier wait\n",
                 program_.c_str(), path_.c_str(), ErrorText(error).c_str());
}

bool SerialPort::ModemSet(int bits, bool on) {
    if (!modemLines_) return false;
    if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    const int e = errno;
    if (IsNoModemError(e)) {
        modemLines_ = false;
        ModemWarning(e);
        return false;
    }
    throw Failure(path_ + ": cannot switch the modem lines: " + ErrorText(e));
}

bool SerialPort::CarrierDetect() {
    if (!modemLines_) return false;
    int status = 0;
    if (ioctl(fd_, TIOCMGET, &status) == 0) return (status & TIOCM_CAR) != 0;
    const int e = errno;
    if (IsNoModemError(e)) {
        modemLines_ = false;
        ModemWarning(e);
        return false;
    }
    throw Failure(path_ + ": cannot read the modem lines: " + ErrorText(e));
}

std::vector<uint8_t> SerialPort::ReadAvailable() {
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
            if (static_cast<size_t>(got) < sizeof buffer) break;
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
        if (got == 0 || errno == EIO || errno == ENXIO || errno == ENODEV)
            throw DeviceGone(path_ +
                             ": the device has gone (its other end closed or it was unplugged)");
        throw Failure(path_ + ": read failed: " + ErrorText(errno));
    }
    return bytes;
}

void SerialPort::WaitSent() {
    while (tcdrain(fd_) != 0) {
        if (errno == EINTR) continue;
        throw Failure(path_ + ": cannot wait for the bytes to leave: " + ErrorText(errno));
    }
}

void SerialPort::WriteRaw(const std::vector<uint8_t>& bytes) {
    if (direction_)
        direction_->Send(bytes.data(), bytes.size());
    else
        WriteAll(bytes.data(), bytes.size());
}

void SerialPort::WriteAll(const uint8_t* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(fd_, data + done, n - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            const int r = ::poll(&p, 1, WriteStallMs);
            if (r == 0) throw Failure(path_ + ": write stalled (nobody reads the line)");
            if (r > 0 && (p.revents & (POLLHUP | POLLERR)) != 0)
                throw DeviceGone(
                    path_ + ": the device has gone (its other end closed or it was unplugged)");
            continue;
        }
        if (errno == EIO || errno == ENXIO || errno == ENODEV)
            throw DeviceGone(path_ +
                             ": the device has gone (its other end closed or it was unplugged)");
        throw Failure(path_ + ": write failed: " + ErrorText(errno));
    }
}

bool SerialPort::SendFramed(const std::vector<uint8_t>& packet) {
    bool toldBusy = false;
    while (CarrierDetect()) {
        if (!toldBusy) {
            std::fprintf(stderr, "%s: Serial Network busy, waiting...\n", program_.c_str());
            toldBusy = true;
        }
        if (StopRequested()) return false;
        SleepNs(CarrierPollMs * 1000000L);
    }
    std::vector<uint8_t> framed;
    framed.reserve(packet.size() + 1);
    framed.push_back(PreambleByte);
    framed.insert(framed.end(), packet.begin(), packet.end());
    if (direction_) {
        direction_->Send(framed.data(), framed.size());
        return true;
    }
    ModemSet(TIOCM_RTS, true);
    WriteAll(framed.data(), framed.size());
    if (modemLines_) {
        // Only a real port needs the bytes out before RTS drops; a pty has nothing to key.
        tcdrain(fd_);
        SleepNs(RtsHoldNs);
        ModemSet(TIOCM_RTS, false);
    }
    return true;
}

} // namespace kivo::tools
