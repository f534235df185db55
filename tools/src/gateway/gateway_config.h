// What `kivo gateway` is told before it connects: the broker's address, the bus name that its
// topics are built from, and the credentials it reads from a private file or the environment.
// Everything here is plain text handling, kept apart from the MQTT client so it can be tested.
#ifndef KIVO_TOOLS_GATEWAY_CONFIG_H
#define KIVO_TOOLS_GATEWAY_CONFIG_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kivo::tools {

// mqtt://HOST[:PORT] (default port 1883) or mqtts://HOST[:PORT] (TLS, default 8883); an IPv6
// host goes in brackets ("mqtt://[::1]:1883").
struct BrokerAddress {
    std::string Host;
    int Port = 1883;
    bool Tls = false;
};

// Throws UsageError. A URL with user information ("mqtt://user:pass@host") is refused: a
// password on the command line is visible to every user of the machine.
BrokerAddress ParseBrokerUrl(const std::string& url);

// Longest bus name taken; topics stay short and readable.
constexpr size_t MaxBusNameBytes = 64;

// Throws UsageError unless `name` can stand as one topic level: not empty, no '/' (which
// would move the gateway into another bus's topics), no wildcard '+' or '#', no control
// characters, valid UTF-8, at most MaxBusNameBytes bytes.
void CheckBusName(const std::string& name);

// The topics of one bus.
struct GatewayTopics {
    std::string Packets, Statistics, Status, Send, Results;
};
GatewayTopics TopicsFor(const std::string& bus); // kivo/NAME/packets, ...

// What the gateway authenticates with. Empty members are not used.
struct GatewayCredentials {
    std::string Username, Password;
    std::string CaFile, CertFile, KeyFile; // TLS: the broker's CA, the gateway's certificate
};

// The text of a configuration file: "key = value" lines, blank lines and lines starting with
// '#' skipped; keys username, password, cafile, certfile, keyfile. The value is the rest of the
// line after '=' without surrounding blanks. Throws UsageError naming `path` and the line of
// an unknown key or a line without '='.
GatewayCredentials ParseGatewayConfig(const std::string& text, const std::string& path);

// A configuration file that also holds the gateway's other settings: besides the credentials'
// keys, the keys in `settingKeys` (the command's option names and "device"), each at most
// once. A setting keeps its value as text, checked later as the command line's would be.
struct GatewayConfig {
    GatewayCredentials Credentials;
    std::map<std::string, std::string> Settings;
};
GatewayConfig ParseGatewayConfig(const std::string& text, const std::string& path,
                                 const std::vector<std::string>& settingKeys);

// Why a file with these permissions may not hold credentials, or empty when it may: it must
// belong to the user who runs the gateway and give the group and others no access at all.
std::string ConfigPermissionProblem(mode_t mode, uid_t owner, uid_t user);

// Opens, checks (ConfigPermissionProblem, on the opened file) and parses a configuration file.
// Throws Failure when it cannot be read or its permissions are too wide, UsageError for bad
// contents.
// Under systemd the file may also be the service's private copy in $CREDENTIALS_DIRECTORY
// (LoadCredential=), which systemd makes readable by the service alone and may leave owned by
// root.
GatewayCredentials ReadGatewayConfig(const std::string& path);
GatewayConfig ReadGatewayConfig(const std::string& path,
                                const std::vector<std::string>& settingKeys);

// Fills the username and password that `c` lacks from KIVO_MQTT_USERNAME and
// KIVO_MQTT_PASSWORD.
void AddEnvironmentCredentials(GatewayCredentials& c);

} // namespace kivo::tools

#endif
