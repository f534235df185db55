#include "gateway_config.h"

#include "cli.h"
#include "read_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kivo::tools {

namespace {

// Whether `s` is well-formed UTF-8 without overlong forms, surrogates or code points past
// U+10FFFF (what MQTT requires of a topic).
bool ValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (i + static_cast<size_t>(n) >= s.size()) return false; // cut short
        for (int k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        constexpr uint32_t Least[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < Least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<size_t>(n) + 1;
    }
    return true;
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

} // namespace

BrokerAddress ParseBrokerUrl(const std::string& url) {
    BrokerAddress a;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        a.Tls = true;
        a.Port = 8883;
    } else {
        throw UsageError("--broker must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + url +
                         "'");
    }
    if (rest.find('@') != std::string::npos)
        throw UsageError("--broker takes no user name or password: put them in the --config "
                         "file or in KIVO_MQTT_USERNAME and KIVO_MQTT_PASSWORD");
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('/') != std::string::npos)
        throw UsageError("--broker takes no path: '" + url + "'");
    std::string port;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) throw UsageError("--broker: unclosed '[' in '" + url + "'");
        a.Host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') throw UsageError("--broker: junk after ']' in '" + url + "'");
            port = after.substr(1);
            if (port.empty()) throw UsageError("--broker: empty port in '" + url + "'");
        }
    } else {
        const size_t colon = rest.find(':');
        a.Host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) throw UsageError("--broker: empty port in '" + url + "'");
        }
    }
    if (a.Host.empty()) throw UsageError("--broker names no host: '" + url + "'");
    if (!port.empty()) a.Port = static_cast<int>(ParseInteger(port, 1, 65535, "--broker port"));
    return a;
}

void CheckBusName(const std::string& name) {
    if (name.empty()) throw UsageError("--bus is empty");
    if (name.size() > MaxBusNameBytes)
        throw UsageError("--bus is longer than " + std::to_string(MaxBusNameBytes) + " bytes");
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '/' || ch == '+' || ch == '#')
            throw UsageError(std::string("--bus may not hold '") + ch +
                             "': the name is one level of the bus's topics");
        if (c < 0x20 || c == 0x7F) throw UsageError("--bus may not hold control characters");
    }
    if (!ValidUtf8(name)) throw UsageError("--bus is not valid UTF-8");
}

GatewayTopics TopicsFor(const std::string& bus) {
    const std::string base = "kivo/" + bus + "/";
    return {base + "packets", base + "statistics", base + "status", base + "send",
            base + "results"};
}

GatewayCredentials ParseGatewayConfig(const std::string& text, const std::string& path) {
    return ParseGatewayConfig(text, path, {}).Credentials;
}

GatewayConfig ParseGatewayConfig(const std::string& text, const std::string& path,
                                 const std::vector<std::string>& settingKeys) {
    GatewayConfig config;
    GatewayCredentials& c = config.Credentials;
    size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = Trim(text.substr(pos, nl - pos));
        pos = nl + 1;
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        const std::string where = path + ":" + std::to_string(lineNo);
        const size_t eq = line.find('=');
        if (eq == std::string::npos) throw UsageError(where + ": expected 'key = value'");
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (key == "username")
            c.Username = value;
        else if (key == "password")
            c.Password = value;
        else if (key == "cafile")
            c.CaFile = value;
        else if (key == "certfile")
            c.CertFile = value;
        else if (key == "keyfile")
            c.KeyFile = value;
        else if (std::find(settingKeys.begin(), settingKeys.end(), key) != settingKeys.end()) {
            if (!config.Settings.emplace(key, value).second)
                throw UsageError(where + ": '" + key + "' given more than once");
        } else {
            std::string known = "username, password, cafile, certfile, keyfile";
            for (const std::string& k : settingKeys)
                known += ", " + k;
            throw UsageError(where + ": unknown key '" + key + "' (" + known + ")");
        }
    }
    return config;
}

std::string ConfigPermissionProblem(mode_t mode, uid_t owner, uid_t user) {
    if (owner != user) return "belongs to another user";
    if ((mode & (S_IRWXG | S_IRWXO)) != 0) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mode & 0777));
        return std::string("is accessible to others (mode ") + octal +
               "); it holds credentials, so make it readable only by its owner (chmod 600)";
    }
    return "";
}

GatewayCredentials ReadGatewayConfig(const std::string& path) {
    return ReadGatewayConfig(path, {}).Credentials;
}

namespace {

// Whether `path` names a file directly inside the service's credentials directory.
bool InCredentialsDirectory(const std::string& path) {
    const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
    if (!dir || !*dir) return false;
    std::string d = dir;
    if (d.back() != '/') d += '/';
    return path.size() > d.size() && path.compare(0, d.size(), d) == 0 &&
           path.find('/', d.size()) == std::string::npos;
}

} // namespace

GatewayConfig ReadGatewayConfig(const std::string& path,
                                const std::vector<std::string>& settingKeys) {
    // Non-blocking, so that a FIFO given as the file is refused below instead of the open
    // waiting for its writer; a regular file's reads never wait anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw Failure("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    std::string problem;
    if (fstat(fd, &st) != 0)
        problem = std::string("cannot be examined: ") + std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = std::string("is not a regular file but ") + FileKind(st.st_mode);
    else
        problem = ConfigPermissionProblem(st.st_mode, st.st_uid, geteuid());
    // systemd's private copy of a credential: readable by the service alone (its mode has no
    // group or other bits, access comes from systemd), possibly still owned by root.
    if (!problem.empty() && st.st_uid == 0 && InCredentialsDirectory(path))
        problem = ConfigPermissionProblem(st.st_mode, 0, 0);
    if (!problem.empty()) {
        ::close(fd);
        throw Failure("refusing the configuration file " + path + ": it " + problem);
    }
    std::vector<uint8_t> bytes;
    const int error = ReadAll(fd, &bytes, 1024 * 1024);
    ::close(fd);
    if (error == EFBIG) throw Failure(path + " is too large for a configuration file");
    if (error != 0) throw Failure("cannot read " + path + ": " + std::strerror(error));
    return ParseGatewayConfig(std::string(bytes.begin(), bytes.end()), path, settingKeys);
}

void AddEnvironmentCredentials(GatewayCredentials& c) {
    if (c.Username.empty())
        if (const char* u = std::getenv("KIVO_MQTT_USERNAME")) c.Username = u;
    if (c.Password.empty())
        if (const char* p = std::getenv("KIVO_MQTT_PASSWORD")) c.Password = p;
}

} // namespace kivo::tools
