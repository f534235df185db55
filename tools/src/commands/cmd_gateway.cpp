// kivo gateway: one bus carried over MQTT.
#include "cli.h"
#include "commands.h"
#include "gateway.h"
#include "gateway_config.h"
#include "metrics.h"
#include "options.h"
#include "output.h"
#include "rs485.h"
#include "serial.h"
#include "signals.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace kivo::tools {

namespace {

// Gathers the settings of an MQTT gateway for one serial bus, checks them and starts it.
// RunGateway parses the command line, fills gaps from the configuration file and the environment,
// and validates the merged result in one place, so an option meets the same checks whether it was
// typed or came from the file. With --check-config it stops there and prints a summary; otherwise
// it opens the device, and RunGatewayLoop decides the exit status. The merge has to come before
// the device and the numbers are parsed, because they are read from the merged ParsedArgs.
const char* const GatewayHelp =
    "usage: kivo gateway DEVICE --broker mqtt://HOST[:PORT] --bus NAME [--config FILE]\n"
    "                    [--cafile FILE] [--cert FILE --key FILE] [--client-id ID]\n"
    "                    [--queue N] [--stats SECONDS] [--keepalive SECONDS]\n"
    "                    [--from N] [--wait MS] [--retries N] [--gap MS] [--baud B] [-v]\n"
    "                    [--require-check] [--no-resync] [--rs485 ...] [--no-reconnect]\n"
    "                    [--metrics PORT]\n"
    "       kivo gateway --check-config [--config FILE] [OPTIONS...]\n"
    "\n"
    "Carries the bus on DEVICE over MQTT, with QoS 1 on a persistent session:\n"
    "  kivo/NAME/packets     every packet seen (good, rejected, cut) as the analyzer's JSON\n"
    "                        object ('kivo monitor --all --json')\n"
    "  kivo/NAME/statistics  the counts, retained, every --stats seconds and on each connect:\n"
    "                        {\"analyzer\":{...},\"gateway\":{\"packets\":..,\"dropped\":..,...}}\n"
    "  kivo/NAME/status      retained \"online\"; \"device-lost\" while the device is away;\n"
    "                        \"offline\" on exit and as the last will\n"
    "  kivo/NAME/send        requests, as 'kivo session' reads them (one JSON object each)\n"
    "  kivo/NAME/results     one result per request with its id, as 'kivo session' writes it\n"
    "Requests run one after another. While the broker is away, packets are kept (at most\n"
    "--queue of them not yet acknowledged; the ones past that are dropped and counted in the\n"
    "statistics) and sent when it is back; the gateway reconnects with a growing back-off\n"
    "(0.5 s doubling to 30 s, afresh after 10 s connected). When the device goes away (an\n"
    "adapter pulled, a line ended) the gateway waits for it and opens it again, trying once a\n"
    "second; the request in flight and those that come meanwhile get an error result, and the\n"
    "outages are counted in the statistics. It ends on Ctrl-C (SIGINT or SIGTERM) with exit\n"
    "status 0, and exits 1 when the device goes away with --no-reconnect (the request in\n"
    "flight and those waiting get error results first), the broker refuses it or TLS fails\n"
    "at the start.\n"
    "\n";

// An option added here can also be set in the configuration file, because SettingKeys builds its
// list from this table; exclude it there if it must stay on the command line. The entries with a
// name alone (key, wait, retries) are described in the help text of an entry before them.
AcceptedOptions GatewayArgs() {
    return Join({
        {{"broker", true, false, 0, "--broker URL",
          "mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (TLS, 8883)"},
         {"bus", true, false, 0, "--bus NAME",
          "the topic level of this bus: not empty, no '/', '+' or '#' (default in\n"
          "the service: its instance name, from KIVO_GATEWAY_INSTANCE)"},
         {"config", true, false, 0, "--config FILE",
          "credentials and TLS files, 'key = value' lines: username, password,\n"
          "cafile, certfile, keyfile; and any setting below by its option's name\n"
          "without '--' (device, broker, bus, baud, metrics, ...; flags take yes or\n"
          "no), which the command line overrides. It must be readable only by its\n"
          "owner (chmod 600); otherwise the gateway refuses to start.\n"
          "Without it: KIVO_MQTT_USERNAME, KIVO_MQTT_PASSWORD from the environment"},
         {"check-config", false, false, 0, "--check-config",
          "check the options and the file (permissions, values, readable TLS\n"
          "files) and print a one-line summary; opens and connects to nothing"},
         {"cafile", true, false, 0, "--cafile FILE",
          "the CA that signed the broker's certificate (default: the system's)"},
         {"cert", true, false, 0, "--cert FILE, --key FILE",
          "the gateway's own certificate and key, for brokers that ask"},
         {"key"},
         {"client-id", true, false, 0, "--client-id ID",
          "the persistent session's client id (default kivo-gateway-NAME)"},
         {"queue", true, false, 0, "--queue N",
          "packets held unacknowledged at most, 1..10000000 (default 10000)"},
         {"stats", true, false, 0, "--stats SECONDS", "statistics interval, 1..3600 (default 5)"},
         {"keepalive", true, false, 0, "--keepalive SECONDS",
          "MQTT keep-alive, 5..3600 (default 10)"},
         {"from", true, false, 0, "--from N, --wait MS, --retries N",
          "what requests without \"from\", \"wait\" or \"retries\" get, as in\n"
          "'kivo session'"},
         {"wait"},
         {"retries"},
         {"no-reconnect", false, false, 0, "--no-reconnect",
          "exit 1 when the device goes away instead of waiting for it"},
         {"metrics", true, false, 0, "--metrics [ADDRESS:]PORT",
          "\nserve the counts to Prometheus at http://ADDRESS:PORT/metrics (default\n"
          "address 127.0.0.1; another address exposes them to the network)"}},
        GapOption(),
        PortOptions(),
        {{"require-check", false, false, 0, "--require-check",
          "take only answers whose EDM has a check (2..5); such packets are\n"
          "published as rejected"},
         {"no-resync", false, false, 0, "--no-resync", "frame as the library's receiver does"}},
    });
}

} // namespace

namespace {

// The options that a configuration file may set too, by their names, and "device": all but
// the file itself and the TLS files (the file names those by its credential keys).
std::vector<std::string> SettingKeys(const AcceptedOptions& accepted) {
    // The device is a positional argument and not an option, so it is not in the table and is
    // added by hand.
    std::vector<std::string> keys{"device"};
    for (const AcceptedOption& o : accepted)
        if (o.Name != "config" && o.Name != "check-config" && o.Name != "cafile" &&
            o.Name != "cert" && o.Name != "key")
            keys.push_back(o.Name);
    return keys;
}

// Accepts the eight spellings exactly as written: 'Yes' or an empty value throws, so a typing
// error cannot quietly count as no.
bool SettingFlag(const std::string& key, const std::string& value) {
    if (value == "yes" || value == "true" || value == "on" || value == "1") return true;
    if (value == "no" || value == "false" || value == "off" || value == "0") return false;
    throw UsageError("configuration: " + key + " = '" + value + "' is neither yes nor no");
}

// The file's settings where the command line gave none: the command line wins.
void ApplySettings(ParsedArgs& parsed, const std::map<std::string, std::string>& settings,
                   const AcceptedOptions& accepted) {
    for (const auto& [key, value] : settings) {
        if (key == "device") {
            // The device has no entry in Options, so the positional list tells whether the command
            // line gave one; the file's is used only if that list is empty.
            if (parsed.Positionals.empty()) parsed.Positionals.push_back(value);
            continue;
        }
        if (parsed.Has(key)) continue;
        for (const AcceptedOption& o : accepted) {
            if (o.Name != key) continue;
            // Options holds a list of values per name. A flag counts as given by being in the map,
            // whatever its value, so 'no-reconnect = yes' inserts an entry with an empty string,
            // while 'no-reconnect = no' inserts nothing and is the same as leaving the line out.
            if (o.TakesValue)
                parsed.Options[key] = {value};
            else if (SettingFlag(key, value))
                parsed.Options[key] = {""};
        }
    }
}

// An empty path means the file is not configured, and it passes. access() tests with the real user
// id, so the answer holds for the user who runs the check, who may differ from the one the service
// runs as.
void CheckReadable(const std::string& path, const char* what) {
    if (!path.empty() && ::access(path.c_str(), R_OK) != 0)
        throw Failure(std::string(what) + " " + path + ": " + std::strerror(errno));
}

} // namespace

int RunGateway(const Args& args) {
    // Kept in one table because parsing, the keys allowed in the file and the merge must agree on
    // the same options.
    const AcceptedOptions accepted = Join({GatewayArgs(), Rs485Options()});
    ParsedArgs parsed = ParseArgs(args, accepted);
    if (parsed.Help) return ShowHelp(GatewayHelp + OptionLines(GatewayArgs(), 19) + Rs485Help());
    // Read before the merge, and SettingKeys leaves it out too: only the command line can ask for
    // a check run.
    const bool check = parsed.Has("check-config");
    GatewayConfig config;
    if (parsed.Has("config")) {
        config = ReadGatewayConfig(parsed.Value("config"), SettingKeys(accepted));
        // From here on a value from the file cannot be told from a typed one: 'queue = 0' in the
        // file fails with the --queue range error.
        ApplySettings(parsed, config.Settings, accepted);
    }
    // A service instance names its bus: kivo-gateway@hall3 is bus hall3 unless told otherwise.
    if (!parsed.Has("bus"))
        if (const char* instance = std::getenv("KIVO_GATEWAY_INSTANCE"); instance && *instance)
            parsed.Options["bus"] = {instance};

    // Needs the merge done, as the device may come from the file alone.
    const DeviceSettings device = ParseDeviceSettings(parsed, OnlyDevice(parsed));
    if (!parsed.Has("broker")) throw UsageError("--broker is required");
    if (!parsed.Has("bus")) throw UsageError("--bus is required");
    GatewayOptions options;
    options.Broker = ParseBrokerUrl(parsed.Value("broker"));
    options.Bus = parsed.Value("bus");
    // The name becomes one level of topics such as kivo/hall3/packets, where '/' would split it
    // and '+' or '#' are MQTT wildcards.
    CheckBusName(options.Bus);
    options.ClientId = parsed.Value("client-id", "kivo-gateway-" + options.Bus);
    // MQTT strings carry a two-byte length, hence 65535. The test covers the default too, which
    // grows with the bus name: bus hall3 gives kivo-gateway-hall3.
    if (options.ClientId.empty() || options.ClientId.size() > 65535)
        throw UsageError("--client-id must have 1..65535 bytes");
    // For this and the next two settings, GatewayOptions keeps its own default when the option is
    // absent.
    if (parsed.Has("queue"))
        options.QueueLimit =
            static_cast<size_t>(ParseInteger(parsed.Value("queue"), 1, 10000000, "--queue"));
    if (parsed.Has("stats"))
        options.StatsSeconds =
            static_cast<int>(ParseInteger(parsed.Value("stats"), 1, 3600, "--stats"));
    if (parsed.Has("keepalive"))
        options.KeepaliveSeconds =
            static_cast<int>(ParseInteger(parsed.Value("keepalive"), 5, 3600, "--keepalive"));
    options.Defaults = ParseSessionDefaults(parsed);
    options.Accept = device.Accept;
    options.Frame.Resync = !parsed.Has("no-resync");
    options.Frame.RequireCheck = parsed.Has("require-check");
    options.Baud = device.Baud;
    options.GapNs = device.GapNs;
    options.Reconnect = !parsed.Has("no-reconnect");
    // An empty MetricsAt stands for no metrics, as the tests in the check branch rely on.
    if (parsed.Has("metrics")) options.MetricsAt = MetricsAddress(parsed.Value("metrics"));

    GatewayCredentials& c = options.Credentials;
    c = config.Credentials;
    AddEnvironmentCredentials(c);
    // Assigned last, so a path on the command line replaces one that was set before it.
    if (parsed.Has("cafile")) c.CaFile = parsed.Value("cafile");
    if (parsed.Has("cert")) c.CertFile = parsed.Value("cert");
    if (parsed.Has("key")) c.KeyFile = parsed.Value("key");
    // True when exactly one of the two is set. It looks at the merged values, so a certificate
    // from the command line may pair with a key from the file.
    if (c.CertFile.empty() != c.KeyFile.empty())
        throw UsageError("a client certificate needs its key: give both, or neither");
    // The key file needs no test of its own: after the check above it is empty whenever the
    // certificate is.
    if (!options.Broker.Tls && (!c.CaFile.empty() || !c.CertFile.empty()))
        throw UsageError("TLS files need an mqtts:// broker");
    if (c.Username.empty() && !c.Password.empty()) throw UsageError("a password needs a user name");

    // Parsed before the check branch so that --check-config reports bad RS-485 settings as well.
    const Rs485Settings rs485 = ParseRs485Settings(parsed);

    if (check) {
        if (!options.MetricsAt.empty() && !MetricsAvailable())
            throw Failure("--metrics: this kivo was built without prometheus-cpp");
        CheckReadable(c.CaFile, "the CA file");
        CheckReadable(c.CertFile, "the certificate");
        CheckReadable(c.KeyFile, "the key");
        std::string line = "kivo gateway: configuration ok: bus " + options.Bus + ", device " +
                           device.Path + " at " + std::to_string(device.Baud) + " baud, broker " +
                           (options.Broker.Tls ? "mqtts://" : "mqtt://") + options.Broker.Host +
                           ":" + std::to_string(options.Broker.Port);
        // Tells only that a password is set; the line may end up in a log, so the value stays out.
        if (!c.Username.empty())
            line += ", user " + c.Username + (c.Password.empty() ? "" : " with a password");
        if (!options.MetricsAt.empty()) line += ", metrics on " + options.MetricsAt;
        if (!options.Reconnect) line += ", no reconnect";
        Emit(line + "\n");
        return ExitOk;
    }

    // The device is opened only from here on, after the option checks above have passed.
    InstallStopSignals();
    SerialPort port(device.Path, device.Baud, "kivo gateway", device.Verbose, rs485);
    std::fprintf(stderr, "kivo gateway: bus %s on %s, broker %s:%d\n", options.Bus.c_str(),
                 port.Path().c_str(), options.Broker.Host.c_str(), options.Broker.Port);
    return RunGatewayLoop(port, options);
}

} // namespace kivo::tools
